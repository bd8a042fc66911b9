// Preloaded into glent inside the test's virtual machine: it counts the
// calls of the C library function named in GLENT_CUT_CALL and, just before
// the GLENT_CUT_AT-th of them (or just after it, with GLENT_CUT_AFTER=1),
// ends the whole machine at once through qemu's isa-debug-exit port. The
// disk then holds exactly what the guest's kernel had written: a power cut
// at that very call, with the page cache lost. With GLENT_CUT_KILL=1 only
// glent is killed there (SIGKILL), and the machine goes on.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <unistd.h>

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

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Makes the call, cutting the power on the chosen side of it.
template <typename Call>
auto Around(const char* name, Call call)
{
    bool cut = IsTheCut(name);
    if (cut && !CutsAfter())
        CutThePower();
    auto result = call();
    if (cut)
        CutThePower();
    return result;
}

}  // namespace

extern "C" {

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return Around("renameat2", [&] { return next(fromDirectory, from, toDirectory, to, flags); });
}

int rename(const char* from, const char* to)
{
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return Around("rename", [&] { return next(from, to); });
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Around("linkat", [&] { return next(fromDirectory, from, toDirectory, to, flags); });
}

int unlink(const char* path)
{
    static auto next = Next<int (*)(const char*)>("unlink");
    return Around("unlink", [&] { return next(path); });
}

int fsync(int fd)
{
    static auto next = Next<int (*)(int)>("fsync");
    return Around("fsync", [&] { return next(fd); });
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return Around("write", [&] { return next(fd, buffer, size); });
}

}  // extern "C"
