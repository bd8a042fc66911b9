// A test tool preloaded into glent (LD_PRELOAD): it counts the calls of the
// C library function named in GLENT_KILL_CALL and kills the program with
// SIGKILL just before the GLENT_KILL_AT-th of them, the way a power cut or
// kill -9 stops it: nothing after that point happens. It can also make a
// run slow, as a slow disk or share would: GLENT_SLOW_CALL names a function
// before each call of which it sleeps GLENT_SLOW_MS milliseconds.
//
// A statically linked glent loads nothing, so there the same tool is linked
// into glent_killable (GLENT_KILL_SHIM_LINKED): the linker's --wrap sends
// the program's calls of each function to __wrap_NAME, and __real_NAME is
// the C library's.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

void BeforeCall(const char* call)
{
    static const char* watched = getenv("GLENT_KILL_CALL");
    static long remaining = getenv("GLENT_KILL_AT") != nullptr ? atol(getenv("GLENT_KILL_AT")) : 0;
    if (watched != nullptr && strcmp(watched, call) == 0 && --remaining == 0)
        kill(getpid(), SIGKILL);
    static const char* slowed = getenv("GLENT_SLOW_CALL");
    static long pause = getenv("GLENT_SLOW_MS") != nullptr ? atol(getenv("GLENT_SLOW_MS")) : 0;
    if (slowed != nullptr && strcmp(slowed, call) == 0 && pause > 0) {
        timespec left = {pause / 1000, pause % 1000 * 1000000L};
        // A signal (a break) cuts the sleep short; the call then goes on,
        // and the program sees errno as the call leaves it.
        int error = errno;
        nanosleep(&left, nullptr);
        errno = error;
    }
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

#ifdef GLENT_KILL_SHIM_LINKED
#define SHIMMED(name) __wrap_##name
#define NEXT(type, name) __real_##name
extern "C" {
int __real_renameat2(int, const char*, int, const char*, unsigned int);
int __real_rename(const char*, const char*);
int __real_unlink(const char*);
int __real_fsync(int);
}
#else
#define SHIMMED(name) name
#define NEXT(type, name) Next<type>(#name)
#endif

extern "C" {

int SHIMMED(renameat2)(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags)
{
    BeforeCall("renameat2");
    static auto next = NEXT(int (*)(int, const char*, int, const char*, unsigned int), renameat2);
    return next(fromDirectory, from, toDirectory, to, flags);
}

int SHIMMED(rename)(const char* from, const char* to)
{
    BeforeCall("rename");
    static auto next = NEXT(int (*)(const char*, const char*), rename);
    return next(from, to);
}

int SHIMMED(unlink)(const char* path)
{
    BeforeCall("unlink");
    static auto next = NEXT(int (*)(const char*), unlink);
    return next(path);
}

int SHIMMED(fsync)(int fd)
{
    BeforeCall("fsync");
    static auto next = NEXT(int (*)(int), fsync);
    return next(fd);
}

}  // extern "C"
