// Preloaded into glent inside the test's virtual machine: it counts the
// calls of the C library function named in GLENT_CUT_CALL and, just before
// the GLENT_CUT_AT-th of them (or just after it, with GLENT_CUT_AFTER=1),
// ends the whole machine at once through qemu's isa-debug-exit port. The
// disk then holds exactly what the guest's kernel had written: a power cut
// at that very call, with the page cache lost. With GLENT_CUT_KILL=1 only
// glent is killed there (SIGKILL), and the machine goes on. With
// GLENT_CUT_LOG set, every watched call but write is also logged there, a
// line each: the call, what it was made on, and its result, for a test to
// count the calls of a run and to say where a cut fell.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

// qemu exits with (value << 1) | 1: 99, which no guest that powers itself
// off gives.
constexpr unsigned char kCutValue = 0x31;
constexpr unsigned short kDebugExitPort = 0xf4;

[[noreturn]] void CutThePower()
{
    static const bool killOnly = getenv("GLENT_CUT_KILL") != nullptr && strcmp(getenv("GLENT_CUT_KILL"), "1") == 0;
    if (!killOnly && ioperm(kDebugExitPort, 4, 1) == 0)
        outb(kCutValue, kDebugExitPort);
    // Not under qemu with that device: nothing may happen after the cut.
    kill(getpid(), SIGKILL);
    _exit(127);
}

// Gives true once the watched call has come round the chosen time.
bool IsTheCut(const char* call)
{
    static const char* watched = getenv("GLENT_CUT_CALL");
    static long remaining = getenv("GLENT_CUT_AT") != nullptr ? atol(getenv("GLENT_CUT_AT")) : 0;
    return watched != nullptr && strcmp(watched, call) == 0 && --remaining == 0;
}

bool CutsAfter()
{
    static const bool after = getenv("GLENT_CUT_AFTER") != nullptr && strcmp(getenv("GLENT_CUT_AFTER"), "1") == 0;
    return after;
}

// What a descriptor is open on, as /proc names it.
std::string PathOf(int fd)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "fd " + std::to_string(fd);
}

bool Logging()
{
    static const char* path = getenv("GLENT_CUT_LOG");
    return path != nullptr && *path != '\0';
}

// Through the raw system calls, so that the log is no call of glent's.
void Log(const char* call, const std::string& on, long result, int error)
{
    static int fd = static_cast<int>(syscall(SYS_open, getenv("GLENT_CUT_LOG"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0)
        return;
    std::string line = std::string(call) + " " + on + " = " + std::to_string(result);
    if (result < 0)
        line += std::string(" ") + strerrorname_np(error);
    line += "\n";
    syscall(SYS_write, fd, line.data(), line.size());
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Makes the call, cutting the power on the chosen side of it, and logs it.
template <typename Describe, typename Call>
auto Around(const char* name, Describe on, Call call)
{
    bool cut = IsTheCut(name);
    if (cut && !CutsAfter())
        CutThePower();
    auto result = call();
    int error = errno;
    if (cut)
        CutThePower();
    if (Logging() && strcmp(name, "write") != 0)
        Log(name, on(), static_cast<long>(result), error);
    errno = error;
    return result;
}

std::string Named(int directory, const char* name)
{
    return directory == AT_FDCWD || name[0] == '/' ? std::string(name) : PathOf(directory) + "/" + name;
}

}  // namespace

extern "C" {

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return Around(
        "renameat2", [&] { return Named(fromDirectory, from) + " " + Named(toDirectory, to); },
        [&] { return next(fromDirectory, from, toDirectory, to, flags); });
}

int rename(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return Around("rename", [&] { return std::string(from) + " " + to; }, [&] { return next(from, to); });
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Around(
        "linkat", [&] { return Named(fromDirectory, from) + " " + Named(toDirectory, to); },
        [&] { return next(fromDirectory, from, toDirectory, to, flags); });
}

int unlink(const char* path)
{
    static auto next = Next<int (*)(const char*)>("unlink");
    return Around("unlink", [&] { return std::string(path); }, [&] { return next(path); });
}

int fsync(int fd)
{
    static auto next = Next<int (*)(int)>("fsync");
    return Around("fsync", [&] { return PathOf(fd); }, [&] { return next(fd); });
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return Around("write", [] { return std::string(); }, [&] { return next(fd, buffer, size); });
}

}  // extern "C"
