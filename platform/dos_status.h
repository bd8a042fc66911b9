// DOS status numbers: 0 for success, DOS's own error numbers, and 150 plus
// DOS's critical-error code for a hardware error. The one table of them.
#pragma once
#include <stdint.h>

using DosStatus = int16_t;

constexpr DosStatus kStatusOk = 0;
constexpr DosStatus kStatusFileNotFound = 2;
constexpr DosStatus kStatusPathNotFound = 3;
constexpr DosStatus kStatusTooManyOpenFiles = 4;
constexpr DosStatus kStatusAccessDenied = 5;      // also: the new name of a rename is taken
constexpr DosStatus kStatusInvalidHandle = 6;
constexpr DosStatus kStatusOutOfMemory = 8;
constexpr DosStatus kStatusNotSameDevice = 17;
constexpr DosStatus kStatusNoMoreFiles = 18;      // the normal end of a directory search
constexpr DosStatus kStatusFileExists = 80;       // a create-new found the name taken
constexpr DosStatus kStatusDiskWrite = 101;       // a write that the disk took only in part (full disk)
constexpr DosStatus kStatusInvalidNumber = 106;   // the count file holds no well-formed number

constexpr DosStatus kStatusCriticalBase = 150;    // plus DOS's critical-error code
constexpr DosStatus kStatusWriteProtected = kStatusCriticalBase + 0;
constexpr DosStatus kStatusDriveNotReady = kStatusCriticalBase + 2;
constexpr DosStatus kStatusGeneralFailure = kStatusCriticalBase + 12;

// Not DOS's: two entries of the directory over one file's data, as a power
// cut between the two writes of a rename on FAT leaves them until the disk
// is repaired. Removing either would free the other's data.
constexpr DosStatus kStatusCrossedData = 200;
