// What the Linux backend exposes to its own tests: the system calls it
// makes, as a table a test can swap to inject failures, and its error table.
#pragma once
#include <dirent.h>
#include <linux/fiemap.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "dos_status.h"

struct HostSyscalls {
    int (*Open)(const char* path, int flags, mode_t mode);
    ssize_t (*Read)(int fd, void* buffer, size_t size);
    ssize_t (*Write)(int fd, const void* buffer, size_t size);
    int (*Close)(int fd);
    int (*Fsync)(int fd);
    int (*RenameNoReplace)(const char* from, const char* to);
    int (*Link)(const char* from, const char* to);
    int (*Rename)(const char* from, const char* to);
    int (*Unlink)(const char* path);
    int (*Lstat)(const char* path, struct stat* info);
    int (*Chmod)(const char* path, mode_t mode);
    // Never through a link, as the other calls on names.
    int (*Lchown)(const char* path, uid_t owner, gid_t group);
    int (*LockExclusive)(int fd);
    DIR* (*OpenDirectory)(const char* path);
    // Null at the end of the entries with errno untouched, or null with
    // errno set when the reading fails.
    dirent* (*ReadDirectory)(DIR* directory);
    int (*CloseDirectory)(DIR* directory);
    int (*Statfs)(const char* path, struct statfs* info);
    // FS_IOC_FIEMAP, and FIBMAP of a block: where on the disk a file's data lies.
    int (*Fiemap)(int fd, struct fiemap* map);
    int (*Fibmap)(int fd, int* block);
};

extern HostSyscalls gHostSyscalls;
extern const HostSyscalls kRealHostSyscalls;

DosStatus StatusFromErrno(int error);

// Forgets what the backend knows of the current directory, for a test that
// changes it behind the backend's back or moves to another one, and lets
// go of the directory for other runs.
void HostForgetDirectory();
