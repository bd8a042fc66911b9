// glent with one system call of its Linux backend made to fail, for what a
// disk will not do on demand: the tests choose the fault through the
// environment. GLENT_FAULT names it, GLENT_ERRNO is the error it gives and
// GLENT_FAULT_AFTER how many directory entries are read before it. Without
// GLENT_FAULT this is glent itself.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../install/install_run.h"
#include "../platform/host_posix.h"

namespace {

const char kRecordName[] = "glent.jnl";
// Where the entries that take the record's place wait (swap-record).
const char kSwapDirectory[] = "../swap";

int gErrno = 0;
long gEntriesBeforeFault = 0;
int gRecordHandle = -1;
bool gSwapped = false;

int FromEnvironment(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? atoi(value) : 0;
}

bool CreatesRecord(const char* path, int flags) { return strcmp(path, kRecordName) == 0 && (flags & O_CREAT) != 0; }

int FailingRecordCreate(const char* path, int flags, mode_t mode)
{
    if (CreatesRecord(path, flags)) {
        errno = gErrno;
        return -1;
    }
    return kRealHostSyscalls.Open(path, flags, mode);
}

int RecordNotingOpen(const char* path, int flags, mode_t mode)
{
    int fd = kRealHostSyscalls.Open(path, flags, mode);
    if (fd >= 0 && CreatesRecord(path, flags))
        gRecordHandle = fd;
    return fd;
}

ssize_t FailingRecordWrite(int fd, const void* buffer, size_t size)
{
    if (fd == gRecordHandle) {
        errno = gErrno;
        return -1;
    }
    return kRealHostSyscalls.Write(fd, buffer, size);
}

// Every reading of the directory fails once it has given that many entries.
dirent* FailingReadDirectory(DIR* directory)
{
    if (gEntriesBeforeFault-- <= 0) {
        errno = gErrno;
        return nullptr;
    }
    return kRealHostSyscalls.ReadDirectory(directory);
}

// Right after the record is flushed to the disk, another program moves the
// entries of kSwapDirectory in, a record of its own over ours among them.
int SwappingFsync(int fd)
{
    int result = kRealHostSyscalls.Fsync(fd);
    struct stat flushed;
    struct stat record;
    if (gSwapped || fstat(fd, &flushed) != 0 || !S_ISREG(flushed.st_mode) || lstat(kRecordName, &record) != 0 ||
        flushed.st_ino != record.st_ino || flushed.st_dev != record.st_dev)
        return result;
    gSwapped = true;
    std::vector<std::string> names;
    if (DIR* swap = opendir(kSwapDirectory)) {
        while (dirent* entry = readdir(swap)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        }
        closedir(swap);
    }
    for (const std::string& name : names)
        rename((std::string(kSwapDirectory) + "/" + name).c_str(), name.c_str());
    return result;
}

struct Fault {
    const char* Name;
    void (*Install)();
};

const Fault kFaults[] = {
    {"record-create", [] { gHostSyscalls.Open = FailingRecordCreate; }},
    {"record-write",
     [] {
         gHostSyscalls.Open = RecordNotingOpen;
         gHostSyscalls.Write = FailingRecordWrite;
     }},
    {"read-directory", [] { gHostSyscalls.ReadDirectory = FailingReadDirectory; }},
    {"swap-record", [] { gHostSyscalls.Fsync = SwappingFsync; }},
};

}  // namespace

int main()
{
    const char* fault = getenv("GLENT_FAULT");
    if (fault != nullptr) {
        gErrno = FromEnvironment("GLENT_ERRNO");
        gEntriesBeforeFault = FromEnvironment("GLENT_FAULT_AFTER");
        const Fault* chosen = nullptr;
        for (const Fault& known : kFaults) {
            if (strcmp(known.Name, fault) == 0)
                chosen = &known;
        }
        // A test that names no fault we know would otherwise pass untested.
        if (chosen == nullptr) {
            fprintf(stderr, "no such fault: %s\n", fault);
            return 127;
        }
        chosen->Install();
    }
    RunInstall();
}
