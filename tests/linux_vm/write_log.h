// The log of every write and flush a disk took, as qemu's blklogwrites
// driver keeps it (the dm-log-writes format), and the images a power cut
// could have left on a disk with a volatile write cache: what was there
// before, every write before a flush, and of the writes since that flush
// any subset (a write flagged FUA was on the disk when it completed).
#pragma once
#include <stdint.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

struct LoggedWrite {
    uint64_t Sector = 0;   // in the log's sectors
    uint64_t Sectors = 0;  // how many; 0 for a flush
    uint64_t Flags = 0;
    uint64_t DataOffset = 0;  // where its bytes lie in the log
};

constexpr uint64_t kLogFlush = 1 << 0;
constexpr uint64_t kLogFua = 1 << 1;
constexpr uint64_t kLogDiscard = 1 << 2;
constexpr uint64_t kLogMark = 1 << 3;

struct WriteLog {
    std::filesystem::path Path;
    uint32_t SectorSize = 0;
    std::vector<LoggedWrite> Entries;
};

// Reads the log's superblock and entries; gives what is wrong with it, or "".
std::string ReadWriteLog(const std::filesystem::path& path, WriteLog& log);

// The entries that are flushes, in order.
std::vector<size_t> FlushesOf(const WriteLog& log);

// The first write whose bytes hold the text, or the number of entries.
size_t FirstWriteHolding(const WriteLog& log, const std::string& text);

// A disk as a power cut could leave it just after the flush at entry
// `flush` completed: every entry before it applied, and of the writes after
// it up to the next flush those whose offset (counted from the flush) is
// in `alsoLanded`.
struct CrashPoint {
    size_t Flush = 0;
    std::vector<size_t> AlsoLanded;
    std::string Describe() const;
};

// A seeded sample of the writes between the flush and the next one that
// landed as well (each by a coin's toss; FUA writes always).
CrashPoint SampledCrashPoint(const WriteLog& log, size_t flush, std::mt19937_64& random);

// Copies a disk image, leaving its holes holes; gives what went wrong, or "".
std::string CopySparse(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the image from before the logged run and applies the crash
// point's writes; gives what went wrong, or "".
std::string BuildCrashImage(const WriteLog& log, const std::filesystem::path& before,
                            const std::filesystem::path& image, const CrashPoint& point);
