// DOS's file services and text screen on Linux. Names are compared without
// regard to case, as DOS does, through an index of the current directory's
// names that is read once and kept up to date by our own renames.
#include "host_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>     // FS_IOC_FIEMAP
#include <linux/magic.h>  // MSDOS_SUPER_MAGIC
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <stdio.h>  // rename, renameat2
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos.h"
#include "installation_id.h"
#include "name_index.h"
#include "plain_name.h"

namespace {

int OpenCall(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int RenameNoReplaceCall(const char* from, const char* to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int LinkCall(const char* from, const char* to) { return linkat(AT_FDCWD, from, AT_FDCWD, to, 0); }
int LstatCall(const char* path, struct stat* info) { return lstat(path, info); }
int LockExclusiveCall(int fd) { return flock(fd, LOCK_EX); }
int StatfsCall(const char* path, struct statfs* info) { return statfs(path, info); }
int FiemapCall(int fd, struct fiemap* map) { return ioctl(fd, FS_IOC_FIEMAP, map); }
int FibmapCall(int fd, int* block) { return ioctl(fd, FIBMAP, block); }

}  // namespace

const HostSyscalls kRealHostSyscalls = {
    OpenCall,  read,   write,  close,  fsync, RenameNoReplaceCall, LinkCall, rename,     unlink,
    LstatCall, chmod,  lchown, LockExclusiveCall, opendir, readdir, closedir, StatfsCall, FiemapCall, FibmapCall,
};
HostSyscalls gHostSyscalls = kRealHostSyscalls;

DosStatus StatusFromErrno(int error)
{
    switch (error) {
    case 0:
        return kStatusOk;
    case ENOENT:
        return kStatusFileNotFound;
    case ENOTDIR:       // a part of the path is not a directory
    case ENAMETOOLONG:  // DOS says 3 for a name it cannot take
    case ELOOP:
        return kStatusPathNotFound;
    case EMFILE:
    case ENFILE:
        return kStatusTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:     // the new name is taken
    case ENOTEMPTY:  // a directory stands under the new name
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
        return kStatusAccessDenied;
    case EBADF:
        return kStatusInvalidHandle;
    case ENOMEM:
        return kStatusOutOfMemory;
    case EXDEV:  // other device
        return kStatusNotSameDevice;
    case ENOSPC:  // a full disk takes only part of a write
    case EDQUOT:
    case EFBIG:
        return kStatusDiskWrite;
    case EROFS:  // what DOS meets as a write-protected disk
        return kStatusWriteProtected;
    case ENXIO:  // no medium, device gone
    case ENODEV:
    case ENOMEDIUM:
        return kStatusDriveNotReady;
    default:  // EIO and whatever else the disk may say
        return kStatusGeneralFailure;
    }
}

namespace {

DosStatus LastStatus() { return StatusFromErrno(errno); }

// On Linux EOPNOTSUPP is ENOTSUP, so one test covers both.
static_assert(ENOTSUP == EOPNOTSUPP);

// Defined with the console below.
void CatchBreaks(bool restartCalls);
void EndIfBreakPending();

// Runs in one directory take turns, so that a second run cannot read the
// count while the first is still installing: before its first file call a
// run waits for the directory and then holds it until it exits.
int gDirectoryLock = -1;
bool gDirectoryLockTried = false;

void LockDirectory()
{
    if (gDirectoryLockTried)
        return;
    gDirectoryLockTried = true;
    int directory = gHostSyscalls.Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory < 0)
        return;  // no lock, then; the calls that follow report what is wrong
    // Nothing has been touched yet, so a break may end the wait itself.
    CatchBreaks(false);
    while (gHostSyscalls.LockExclusive(directory) != 0) {
        if (errno != EINTR) {
            // A filesystem that cannot lock (ENOLCK, EOPNOTSUPP): go on
            // without, as though no other run were there.
            gHostSyscalls.Close(directory);
            directory = -1;
            break;
        }
        EndIfBreakPending();
    }
    CatchBreaks(true);
    gDirectoryLock = directory;
}

}  // namespace

void DosTakeMachineTurn() { LockDirectory(); }

// A run takes its turn before anything else; a reading of the directory
// without it (a program of its own, a test) takes it here.
DosStatus HostReadDirectory()
{
    LockDirectory();
    DIR* directory = gHostSyscalls.OpenDirectory(".");
    if (directory == nullptr)
        return LastStatus();
    // Only errno tells a reading that failed (EIO; EOVERFLOW where offsets
    // do not fit) from the end of the entries.
    errno = 0;
    while (dirent* entry = gHostSyscalls.ReadDirectory(directory)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            IndexAdd(entry->d_name);
        errno = 0;
    }
    int readError = errno;
    gHostSyscalls.CloseDirectory(directory);
    return StatusFromErrno(readError);
}

namespace {

// What we know of each descriptor we opened: whether we wrote to it, so
// that its close waits for the disk, and the name it was created under.
struct HandleInfo {
    bool Written = false;
    std::string CreatedAs;
    // Made new: its name goes on the disk with its content, never before,
    // so that a power cut cannot leave the name of an empty file.
    bool NameToSync = false;
};
std::vector<HandleInfo> gHandles;

HandleInfo* InfoOf(int fd)
{
    return fd >= 0 && fd < static_cast<int>(gHandles.size()) ? &gHandles[fd] : nullptr;
}

void MarkWritten(int fd, bool written, const char* createdAs = "")
{
    if (fd >= static_cast<int>(gHandles.size()))
        gHandles.resize(fd + 1);
    gHandles[fd] = HandleInfo{written, createdAs};
}

// Set once the filesystem has refused the no-replace rename: it would only
// refuse it again, a round trip each time on a network share.
bool gNoReplaceRenameRefused = false;

// Whether the directory is on Linux's own FAT driver (vfat, msdos): -1 until asked.
int gOnKernelFat = -1;

}  // namespace

void HostForgetDirectory()
{
    IndexClear();
    gNoReplaceRenameRefused = false;
    gOnKernelFat = -1;
    if (gDirectoryLock >= 0)
        gHostSyscalls.Close(gDirectoryLock);
    gDirectoryLock = -1;
    gDirectoryLockTried = false;
}

bool DosIsPlainName(const Text255& name) { return IsPlainPosixName(name); }

// On Linux the wild cards are ordinary characters of a name as well.
bool HostIsPlainPattern(const Text255& pattern) { return IsPlainPosixName(pattern); }

namespace {

// Opens a name of the directory for reading: not blocking, so that a pipe
// under the name cannot hold the program up, and never through a link,
// which could lead out of the directory (refused with 5).
DosStatus OpenForReading(const char* name, int& fd)
{
    fd = gHostSyscalls.Open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0)
        return kStatusOk;
    return errno == ELOOP ? kStatusAccessDenied : LastStatus();
}

// Opens a file of the directory's own that is there already, as
// OpenForReading does, with the access given: a directory, a pipe or a
// device is refused with 5. The size is asked of the filesystem itself:
// sshfs keeps a file's size for a second, and reads a lock another machine
// has just written as the empty file it saw being made.
DosStatus OpenOwnFile(const Text255& name, int access, DosHandle& handle)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    int fd = gHostSyscalls.Open(StoredName(name), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ELOOP ? kStatusAccessDenied : LastStatus();
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_SIZE, &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
        gHostSyscalls.Close(fd);
        return kStatusAccessDenied;
    }
    // What is written this way need not wait for the disk at its close.
    MarkWritten(fd, false);
    handle = static_cast<DosHandle>(fd);
    return kStatusOk;
}

}  // namespace

DosStatus DosOpenRead(const Text255& name, DosHandle& handle) { return OpenOwnFile(name, O_RDONLY, handle); }

DosStatus DosCreateUnique(Text255& name, DosHandle& handle)
{
    static unsigned sequence = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(sequence++ * 2654435761u);
        if (IsTaken(name))
            continue;
        int fd = gHostSyscalls.Open(name.Chars, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return LastStatus();
        }
        IndexRecordCreate(name.Chars);
        MarkWritten(fd, true);
        // Its name on the disk with it, so that no cut leaves the name of
        // an empty file.
        gHandles[fd].NameToSync = true;
        handle = static_cast<DosHandle>(fd);
        return kStatusOk;
    }
    return kStatusAccessDenied;
}

namespace {

// Puts the directory's entries on the disk, where the filesystem can flush
// a directory at all.
DosStatus SyncDirectory()
{
    int directory = gHostSyscalls.Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory < 0)
        return LastStatus();
    DosStatus status = kStatusOk;
    if (gHostSyscalls.Fsync(directory) != 0 && errno != EINVAL && errno != ENOTSUP)
        status = LastStatus();
    gHostSyscalls.Close(directory);
    return status;
}

}  // namespace

DosStatus DosCreateNew(const Text255& name, DosHandle& handle)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    // The run's lock is made before the directory is read (it may change
    // until the lock is had): there the kernel's refusal of the exact name
    // is the one that counts.
    if (IsKnownTaken(name))
        return kStatusFileExists;
    // Others may read it, never write to it.
    int fd = gHostSyscalls.Open(name.Chars, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? kStatusFileExists : LastStatus();
    IndexRecordCreate(name.Chars);
    MarkWritten(fd, true, name.Chars);
    gHandles[fd].NameToSync = true;
    handle = static_cast<DosHandle>(fd);
    return kStatusOk;
}

DosStatus DosRead(DosHandle handle, void* buffer, uint16_t size, uint16_t& bytesRead)
{
    ssize_t count = gHostSyscalls.Read(handle, buffer, size);
    if (count < 0)
        return LastStatus();
    bytesRead = static_cast<uint16_t>(count);
    return kStatusOk;
}

DosStatus DosWrite(DosHandle handle, const void* buffer, uint16_t size)
{
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t count = gHostSyscalls.Write(handle, bytes, size);
        if (count < 0)
            return LastStatus();
        if (count == 0)
            return kStatusDiskWrite;
        bytes += count;
        size = static_cast<uint16_t>(size - count);
    }
    return kStatusOk;
}

namespace {

// The file's content, then the name of a file made new, on the disk.
DosStatus PutOnDisk(int fd)
{
    if (gHostSyscalls.Fsync(fd) != 0)
        return LastStatus();
    HandleInfo* info = InfoOf(fd);
    if (info == nullptr || !info->NameToSync)
        return kStatusOk;
    DosStatus status = SyncDirectory();
    if (status == kStatusOk)
        info->NameToSync = false;
    return status;
}

}  // namespace

DosStatus DosClose(DosHandle handle)
{
    DosStatus status = kStatusOk;
    HandleInfo* info = InfoOf(handle);
    if (info != nullptr && info->Written) {
        info->Written = false;
        status = PutOnDisk(handle);
    }
    if (gHostSyscalls.Close(handle) != 0 && status == kStatusOk)
        status = LastStatus();
    return status;
}

DosStatus DosCommit(DosHandle handle) { return PutOnDisk(handle); }

// Some FUSE filesystems (FAT through fusefat) read back what a descriptor
// wrote as zeros until the file is opened anew: a file we created is read
// through a fresh descriptor of its name, taken only when it is the very
// file we wrote (while ours holds it open, its inode number cannot go to
// another file).
DosStatus DosRewind(DosHandle handle)
{
    HandleInfo* info = InfoOf(handle);
    if (info == nullptr || info->CreatedAs.empty())
        return lseek(handle, 0, SEEK_SET) == 0 ? kStatusOk : LastStatus();
    int fresh = -1;
    DosStatus status = OpenForReading(info->CreatedAs.c_str(), fresh);
    if (status != kStatusOk)
        return status;
    struct stat written;
    struct stat found;
    if (fstat(handle, &written) != 0 || fstat(fresh, &found) != 0)
        status = LastStatus();
    else if (written.st_dev != found.st_dev || written.st_ino != found.st_ino)
        status = kStatusAccessDenied;  // another file has taken the name meanwhile
    else if (dup3(fresh, handle, O_CLOEXEC) < 0)
        status = LastStatus();
    gHostSyscalls.Close(fresh);
    return status;
}

namespace {

// A FUSE share (sshfs) may keep a file that is removed moments after it
// was closed under a hidden name for good: the file is held open across its
// removal, and goes when it is closed.
int RemoveHeld(const char* name)
{
    int held = gHostSyscalls.Open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    int result = gHostSyscalls.Unlink(name);
    int error = errno;
    if (held >= 0)
        gHostSyscalls.Close(held);
    errno = error;
    return result;
}

}  // namespace

namespace {

// With the renames below.
bool OnKernelFat();
bool SharesDataWithOurFiles(const char* name);

}  // namespace

DosStatus DosDelete(const Text255& name)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    const char* stored = StoredName(name);
    // Removing it would free the clusters that the other entry holds too.
    if (OnKernelFat() && SharesDataWithOurFiles(stored))
        return kStatusCrossedData;
    if (RemoveHeld(stored) != 0)
        return LastStatus();
    IndexRecordDelete(stored);
    // On FAT the removed entry before the freed clusters, which the disk
    // would otherwise take in its own order: a cut between them leaves
    // clusters for the repair to free, never an entry over free ones.
    if (OnKernelFat())
        SyncDirectory();
    return kStatusOk;
}

namespace {

// A rename from one name of the directory to another is never to another
// device: where the filesystem says EXDEV (overlayfs, for a directory of a
// lower layer it cannot move), it refuses this rename, as it would a taken
// name, and the pair is skipped.
DosStatus RenameRefusal(int error) { return error == EXDEV ? kStatusAccessDenied : StatusFromErrno(error); }

// Renames an entry under the exact name given, never onto an entry there.
DosStatus RenameNeverReplacing(const char* from, const char* to)
{
    if (!gNoReplaceRenameRefused) {
        if (gHostSyscalls.RenameNoReplace(from, to) == 0)
            return kStatusOk;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return RenameRefusal(errno);
        gNoReplaceRenameRefused = true;
    }
    // The filesystem has no no-replace rename. A hard link fails atomically
    // when the name is taken; a crash between link and unlink leaves both
    // names, never a lost file, and the next run's replay finishes it.
    if (gHostSyscalls.Link(from, to) == 0) {
        if (gHostSyscalls.Unlink(from) != 0) {
            int error = errno;
            gHostSyscalls.Unlink(to);
            return StatusFromErrno(error);
        }
        return kStatusOk;
    }
    if (errno == EEXIST)
        return kStatusAccessDenied;
    // EPERM is also Linux's answer for any directory.
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK && errno != ENOSYS)
        return RenameRefusal(errno);
    // No link either (FAT behind FUSE, a directory): refusing would install
    // nothing on such a filesystem, so the name is looked up on the disk
    // itself, which a caseless filesystem does in any case, just before a
    // plain rename. A name another program makes between the two is the
    // one thing this cannot tell.
    struct stat info;
    if (gHostSyscalls.Lstat(to, &info) == 0)
        return kStatusAccessDenied;
    if (errno != ENOENT)
        return LastStatus();
    if (gHostSyscalls.Rename(from, to) != 0)
        return RenameRefusal(errno);
    return kStatusOk;
}

bool OnKernelFat()
{
    struct statfs info;
    if (gOnKernelFat < 0)
        gOnKernelFat = gHostSyscalls.Statfs(".", &info) == 0 && info.f_type == MSDOS_SUPER_MAGIC;
    return gOnKernelFat == 1;
}

// Where on the disk a file's data begins, as the filesystem maps it: 0 for
// a file without data, or where that cannot be told. Linux's FAT driver
// answers only FIBMAP, and that to root alone.
uint64_t FirstBlockOf(const char* name)
{
    int fd = gHostSyscalls.Open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Room for the first extent after the request.
    alignas(struct fiemap) char request[sizeof(struct fiemap) + sizeof(struct fiemap_extent)];
    memset(request, 0, sizeof request);
    struct fiemap* map = reinterpret_cast<struct fiemap*>(request);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    uint64_t block = 0;
    int logical = 0;
    if (gHostSyscalls.Fiemap(fd, map) == 0 && map->fm_mapped_extents == 1)
        block = map->fm_extents[0].fe_physical;
    else if (gHostSyscalls.Fibmap(fd, &logical) == 0 && logical > 0)
        block = static_cast<uint64_t>(logical);
    gHostSyscalls.Close(fd);
    return block;
}

// Whether two files hold the same bytes; false where either cannot be read.
bool SameBytes(const char* a, const char* b)
{
    int first = gHostSyscalls.Open(a, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    int second = first < 0 ? -1 : gHostSyscalls.Open(b, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    bool same = second >= 0;
    while (same) {
        char one[4096];
        char other[4096];
        ssize_t got = gHostSyscalls.Read(first, one, sizeof one);
        same = got >= 0 && gHostSyscalls.Read(second, other, sizeof other) == got && memcmp(one, other, got) == 0;
        if (got <= 0)
            break;
    }
    if (first >= 0)
        gHostSyscalls.Close(first);
    if (second >= 0)
        gHostSyscalls.Close(second);
    return same;
}

bool SameTimes(const struct stat& a, const struct stat& b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Linux's FAT driver writes a rename as a new entry and the removal of the
// old one, which reach the disk apart: cut between them, both entries hold
// the file's clusters, its size and its times. Where the driver says where
// the data begins (to root), the first cluster tells; where it does not, two
// such entries that hold the same bytes are taken for one file's, since FAT
// has no links and a copy is no loss to keep.
bool CrossedOnFat(const char* a, const char* b, const struct stat& first, const struct stat& second)
{
    if (!S_ISREG(first.st_mode) || !S_ISREG(second.st_mode) || first.st_size == 0 ||
        first.st_size != second.st_size || !SameTimes(first, second))
        return false;
    uint64_t one = FirstBlockOf(a);
    uint64_t other = FirstBlockOf(b);
    if (one != 0 && other != 0)
        return one == other;
    return SameBytes(a, b);
}

// A file of ours whose data another name holds as well, on FAT: the count
// file, the record, the lock and the passing files are the names whose
// renames a cut can leave so.
bool SharesDataWithOurFiles(const char* name)
{
    struct stat info;
    if (gHostSyscalls.Lstat(name, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return false;
    std::vector<std::string> ours = IndexPassingNames();
    for (const char* own : {"vesk.cfg", "glent.jnl", "GLENT.LCK"})
        ours.emplace_back(StoredName(TextOf(own)));
    for (const std::string& other : ours) {
        struct stat otherInfo;
        if (SameFolded(other.c_str(), name) || gHostSyscalls.Lstat(other.c_str(), &otherInfo) != 0)
            continue;
        if (CrossedOnFat(name, other.c_str(), info, otherInfo))
            return true;
    }
    return false;
}

// Linux's FAT driver writes a renamed file's new directory entry without
// its first cluster and size, which follow only when the file's inode is
// written back, up to half a minute later, and it writes the new entry and
// the removal of the old one in either order: a power cut meanwhile leaves
// an empty file under the new name, its content lost. There a rename goes
// on the disk at once, the file under its new name first, then the
// directory. Elsewhere the filesystem's journal keeps a rename whole.
DosStatus PutRenameOnDisk(const char* to)
{
    int fd = gHostSyscalls.Open(to, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return LastStatus();
    DosStatus status = gHostSyscalls.Fsync(fd) == 0 ? kStatusOk : LastStatus();
    gHostSyscalls.Close(fd);
    return status != kStatusOk ? status : SyncDirectory();
}

}  // namespace

namespace {

enum RenameKept : uint8_t { kKeepTheFile, kFileToBeRemoved };

DosStatus RenameOnce(const Text255& from, const Text255& to, RenameKept kept)
{
    if (!DosIsPlainName(from) || !DosIsPlainName(to))
        return kStatusPathNotFound;
    const char* stored = StoredName(from);
    // A name is taken in any case, as on DOS; the kernel then guards the
    // exact name against a race wherever the filesystem lets it.
    if (IsTaken(to))
        return kStatusAccessDenied;
    DosStatus status = RenameNeverReplacing(stored, to.Chars);
    if (status != kStatusOk)
        return status;
    IndexRecordRename(stored, to.Chars);
    // The rename has been made, so it is not reported as refused: a disk
    // that cannot take it fails the count save that follows, which says so.
    // A file that is to go keeps nothing worth two entries over its data:
    // only the directory goes on the disk, the new entry still without the
    // file's clusters, which the removal then frees.
    if (OnKernelFat()) {
        if (kept == kKeepTheFile)
            PutRenameOnDisk(to.Chars);
        else
            SyncDirectory();
    }
    return kStatusOk;
}

}  // namespace

DosStatus DosRename(const Text255& from, const Text255& to) { return RenameOnce(from, to, kKeepTheFile); }

DosStatus HostRenameAside(const Text255& from, const Text255& to) { return RenameOnce(from, to, kFileToBeRemoved); }

DosNamesData DosCompareNames(const Text255& a, const Text255& b)
{
    if (!DosIsPlainName(a) || !DosIsPlainName(b))
        return kNamesApart;
    std::string first = StoredName(a);
    std::string second = StoredName(b);
    struct stat one;
    struct stat other;
    if (gHostSyscalls.Lstat(first.c_str(), &one) != 0 || gHostSyscalls.Lstat(second.c_str(), &other) != 0)
        return kNamesApart;
    // Some filesystems (a share over SFTP) give each name an inode number
    // of its own and a link count of 1: there they are not told apart here.
    // A delivered symbolic link is renamed by a link as well: two names of
    // one link are one entry, as two names of one file are.
    if ((S_ISREG(one.st_mode) || S_ISLNK(one.st_mode)) && one.st_dev == other.st_dev && one.st_ino == other.st_ino &&
        one.st_nlink > 1)
        return kNamesOneFile;
    if (!OnKernelFat())
        return kNamesApart;
    if (CrossedOnFat(first.c_str(), second.c_str(), one, other))
        return kNamesCrossed;
    // fsck.fat truncates one of two crossed entries to nothing and leaves
    // their times: those of a file a user made would be its own.
    if (S_ISREG(one.st_mode) && S_ISREG(other.st_mode) && (one.st_size == 0) != (other.st_size == 0) &&
        SameTimes(one, other))
        return kNamesSplitByRepair;
    return kNamesApart;
}

namespace {

// Keeping a replaced file's owner and bits is best effort: some filesystems
// (FAT behind FUSE) have neither, and only root may give a file away.
bool CannotBeKept(int error) { return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EINVAL; }

// Only a file with write permission is replaced: one without is read-only
// to us, also as root, and a directory, a link or a device is not ours to
// replace. The target's details go to info, where there is one.
DosStatus CheckTarget(const char* target, struct stat& info, bool& exists)
{
    exists = gHostSyscalls.Lstat(target, &info) == 0;
    if (!exists)
        return errno == ENOENT ? kStatusOk : LastStatus();
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0)
        return kStatusAccessDenied;
    return kStatusOk;
}

}  // namespace

DosStatus DosCheckReplace(const Text255& to)
{
    if (!DosIsPlainName(to))
        return kStatusPathNotFound;
    struct stat info;
    bool exists = false;
    return CheckTarget(StoredName(to), info, exists);
}

DosStatus DosReplace(const Text255& from, const Text255& to)
{
    if (!DosIsPlainName(from) || !DosIsPlainName(to))
        return kStatusPathNotFound;
    const char* target = StoredName(to);
    struct stat info;
    bool exists = false;
    DosStatus status = CheckTarget(target, info, exists);
    if (status != kStatusOk)
        return status;
    if (exists) {
        // The count file stays its owner's (a collection kept by another
        // user than the one who runs us as root) and keeps its bits. The
        // owner goes first, since a change of owner may clear set-id bits.
        if (gHostSyscalls.Lchown(from.Chars, info.st_uid, info.st_gid) != 0 && !CannotBeKept(errno))
            return LastStatus();
        if (gHostSyscalls.Chmod(from.Chars, info.st_mode & 07777) != 0 && !CannotBeKept(errno))
            return LastStatus();
    }
    std::vector<char> targetName(target, target + strlen(target) + 1);
    if (gHostSyscalls.Rename(from.Chars, targetName.data()) != 0)
        return LastStatus();
    IndexRecordDelete(from.Chars);
    IndexRecordCreate(targetName.data());
    // The rename is on the disk only once the directory is.
    return OnKernelFat() ? PutRenameOnDisk(targetName.data()) : SyncDirectory();
}

namespace {

// Ctrl-C, and the signals that ask a run to end (a kill, a shutdown, a
// terminal that hangs up), only raise a flag: the program ends at its next
// line on the screen, never between the renames of a pair or while the
// count is stored.
const int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t gBreakPending = 0;

void NoteBreak(int) { gBreakPending = 1; }

void CatchBreaks(bool restartCalls)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = NoteBreak;
    // A call the signal lands in goes on (a FUSE filesystem would fail it
    // with EINTR instead) unless it is a wait that the break should end.
    action.sa_flags = restartCalls ? SA_RESTART : 0;
    sigemptyset(&action.sa_mask);
    for (int number : kBreakSignals)
        sigaction(number, &action, nullptr);
}

// The lines belong on the screen, not in a redirected standard output; with
// no terminal at all (cron, a pipeline) standard output keeps them.
int gScreen = -1;
// The terminal as we found it, to be put back at exit.
struct termios gTerminalAtStart;
bool gTerminalChanged = false;

void WriteScreen(const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t count = write(gScreen, bytes, size);
        if (count <= 0 && errno != EINTR)
            return;  // a screen that takes nothing cannot be told so
        if (count > 0) {
            bytes += count;
            size -= static_cast<size_t>(count);
        }
    }
}

// The program reads no keys, so the terminal echoes none while it runs:
// Ctrl-C then shows as the one "^C" written at the next line.
struct Console {
    Console()
    {
        // First, so that from here on a signal only raises the flag.
        CatchBreaks(true);
        // A standard output closed early is a screen that takes nothing,
        // not a reason to stop in the middle of a run.
        signal(SIGPIPE, SIG_IGN);
        gScreen = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (gScreen < 0) {
            gScreen = STDOUT_FILENO;
        } else if (tcgetpgrp(gScreen) == getpgrp() && tcgetattr(gScreen, &gTerminalAtStart) == 0 &&
                   (gTerminalAtStart.c_lflag & ECHO)) {
            // Only a job in the foreground may set its terminal without being stopped.
            struct termios quiet = gTerminalAtStart;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            gTerminalChanged = tcsetattr(gScreen, TCSANOW, &quiet) == 0;
        }
    }
    // DosExit puts the terminal back itself; this covers a program that
    // links the backend and simply returns, such as its tests.
    ~Console()
    {
        if (gTerminalChanged)
            tcsetattr(gScreen, TCSANOW, &gTerminalAtStart);
    }
};
const Console gConsole;

void EndIfBreakPending()
{
    if (gBreakPending) {
        WriteScreen("^C\n", 3);
        DosExit(255);
    }
}

}  // namespace

void ConsoleWriteLine(const Text255& line)
{
    EndIfBreakPending();
    char buffer[257];
    memcpy(buffer, line.Chars, line.Length);
    buffer[line.Length] = '\n';
    WriteScreen(buffer, line.Length + 1u);
}

namespace {

// /proc/PID/stat: the state and the start time (in clock ticks since the
// boot) of a process, which with its pid pins it down: pids are reused.
bool ReadProcessStart(long pid, char& state, unsigned long long& start)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    // errno tells a process that is gone (ENOENT) from a reading that failed.
    errno = EINVAL;
    char line[1024];
    size_t length = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[length] = '\0';
    // The command name may hold blanks and parentheses: the fields that
    // follow it come after the last ")".
    const char* fields = strrchr(line, ')');
    if (fields == nullptr)
        return false;
    return sscanf(fields + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                  &state, &start) == 2;
}

// The start of a small file of the system's, through the table of calls
// so that a test can give it other ids.
std::string ReadSystemFile(const char* path)
{
    int fd = gHostSyscalls.Open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return "";
    char buffer[64];
    ssize_t length = gHostSyscalls.Read(fd, buffer, sizeof buffer);
    gHostSyscalls.Close(fd);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
}

// Set once this run knows its boot and pid namespace: without them another
// machine of the same name cannot be told from this one, and no process of
// a lock is taken for dead.
bool gInstanceKnown = false;

// What this run knows of its machine, for telling a lock of a boot of it
// that has ended: empty where it is unknown.
struct OwnMachine {
    std::string Name;
    std::string Installation;
    std::string Boot;
};
OwnMachine gOwnMachine;

// The installation as systemd and D-Bus keep it; an id of another form is none.
std::string ReadInstallationDigest()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string text = ReadSystemFile(path);
        InstallationId id;
        char digest[kInstallationDigestDigits + 1];
        if (ParseInstallationId(text.data(), text.size(), id))
            return InstallationDigest(id, digest) ? digest : "";
    }
    return "";
}

// A boot id as the kernel writes it: a UUID in lower case.
bool IsBootId(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool IsDecimal(const std::string& text)
{
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool InstallationHmac(const InstallationId& id, const uint8_t* message, size_t length,
                      uint8_t (&hmac)[kInstallationHmacBytes])
{
    // The built-in SHA-256 is all it takes: no configuration file to read,
    // and no provider it could name to load.
    unsigned int made = 0;
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1 &&
           HMAC(EVP_sha256(), id, sizeof id, message, length, hmac, &made) != nullptr && made == sizeof hmac;
}

void DosIdentifyRunner(DosRunner& runner)
{
    runner.System = TextOf("Linux");
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    runner.Machine = TextOf(host);
    // The installation outlives a reboot, the boot marks one, and the pid
    // namespace tells a container on it with pids of its own.
    std::string boot = ReadSystemFile("/proc/sys/kernel/random/boot_id");
    if (!boot.empty() && boot.back() == '\n')
        boot.pop_back();
    struct stat pidSpace;
    gInstanceKnown = IsBootId(boot) && stat("/proc/self/ns/pid", &pidSpace) == 0;
    gOwnMachine.Name = host;
    gOwnMachine.Installation = ReadInstallationDigest();
    gOwnMachine.Boot = gInstanceKnown ? boot : "";
    std::string instance = gOwnMachine.Installation.empty() ? "unknown" : gOwnMachine.Installation;
    if (gInstanceKnown)
        instance += " " + boot + " " + std::to_string(static_cast<unsigned long long>(pidSpace.st_ino));
    else
        instance += " unknown";
    runner.Instance = TextOf(instance.c_str());
    char state = 0;
    unsigned long long start = 0;
    char process[48];
    // An emulator (qemu-user) may give a start time of 0 for its own process.
    if (ReadProcessStart(getpid(), state, start) && start != 0) {
        snprintf(process, sizeof process, "%ld %llu", static_cast<long>(getpid()), start);
    } else {
        snprintf(process, sizeof process, "%ld", static_cast<long>(getpid()));
        gInstanceKnown = false;
    }
    runner.Process = TextOf(process);
}

bool DosBootEnded(const DosRunner& holder)
{
    if (gOwnMachine.Installation.empty() || gOwnMachine.Boot.empty() || std::string(holder.System.Chars, holder.System.Length) != "Linux" ||
        std::string(holder.Machine.Chars, holder.Machine.Length) != gOwnMachine.Name)
        return false;
    // The holder's instance as DosIdentifyRunner writes it: the
    // installation, the boot and the pid namespace.
    std::string instance(holder.Instance.Chars, holder.Instance.Length);
    size_t first = instance.find(' ');
    size_t second = first == std::string::npos ? first : instance.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    std::string boot = instance.substr(first + 1, second - first - 1);
    return instance.compare(0, first, gOwnMachine.Installation) == 0 && first == gOwnMachine.Installation.size() &&
           IsBootId(boot) && IsDecimal(instance.substr(second + 1)) && boot != gOwnMachine.Boot;
}

bool DosProcessLives(const Text255& process)
{
    long pid = 0;
    unsigned long long start = 0;
    int consumed = 0;
    if (!gInstanceKnown || sscanf(process.Chars, "%ld %llu%n", &pid, &start, &consumed) != 2 ||
        consumed != process.Length || pid <= 0)
        return true;
    // EPERM: it lives, as another user's.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    char state = 0;
    unsigned long long started = 0;
    if (!ReadProcessStart(pid, state, started))
        return errno != ENOENT;
    // A process that has ended but not been waited for touches no file.
    return started == start && state != 'Z' && state != 'X';
}

uint32_t DosClockMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void DosPause(uint16_t milliseconds)
{
    struct timespec left = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    EndIfBreakPending();
    // A signal cuts the sleep short, whatever SA_RESTART says.
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        EndIfBreakPending();
}

void DosRescanDirectory() { IndexClear(); }

DosStatus DosRewrite(const Text255& name, const void* buffer, uint16_t size)
{
    // What others read is there once it is closed.
    DosHandle handle = 0;
    DosStatus status = OpenOwnFile(name, O_WRONLY, handle);
    if (status != kStatusOk)
        return status;
    status = DosWrite(handle, buffer, size);
    DosStatus closeStatus = DosClose(handle);
    return status != kStatusOk ? status : closeStatus;
}

namespace {

std::string gRemovedAtExit;

}  // namespace

void DosRemoveAtExit(const Text255& name) { gRemovedAtExit = name.Chars; }

void DosExit(uint8_t exitCode)
{
    if (!gRemovedAtExit.empty())
        RemoveHeld(gRemovedAtExit.c_str());
    if (gTerminalChanged)
        tcsetattr(gScreen, TCSANOW, &gTerminalAtStart);
    _exit(exitCode);
}

