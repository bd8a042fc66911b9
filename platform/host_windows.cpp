// DOS's file services and text screen on Windows, through the wide-character
// API. Names are UTF-8 inside the installer and converted at each call here;
// they are compared without regard to case through an index of the current
// directory's names that is read once and kept up to date by our own renames.
#include "host_windows.h"

#include <bcrypt.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "dos.h"
#include "installation_id.h"
#include "name_index.h"
#include "plain_name.h"

const Win32Calls kRealWin32Calls = {
    CreateFileW, ReadFile, WriteFile, FlushFileBuffers, CloseHandle, MoveFileExW, DeleteFileW,
    GetFileAttributesW, SetFileAttributesW, FindFirstFileExW, FindNextFileW, FindClose,
    GetFileInformationByHandle, GetFinalPathNameByHandleW, CreateMutexExW, Sleep,
};
Win32Calls gWin32Calls = kRealWin32Calls;

DosStatus StatusFromWin32Error(DWORD error)
{
    // Win32 kept DOS's own numbers, from 1 up to the end of a search.
    if (error <= ERROR_NO_MORE_FILES)
        return static_cast<DosStatus>(error);
    // DOS's critical errors, from a write-protected disk up to a general failure.
    if (error <= ERROR_GEN_FAILURE)
        return static_cast<DosStatus>(kStatusCriticalBase + (error - ERROR_WRITE_PROTECT));
    switch (error) {
    case ERROR_FILE_EXISTS:  // the new name is taken
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_SHARING_VIOLATION:  // still held by another program after our retries
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return kStatusAccessDenied;
    case ERROR_INVALID_NAME:  // DOS says 3 for a name it cannot take
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:  // a link that leads back to itself
        return kStatusPathNotFound;
    case ERROR_NOT_ENOUGH_QUOTA:
        return kStatusOutOfMemory;
    case ERROR_HANDLE_DISK_FULL:  // a full disk takes only part of a write
    case ERROR_DISK_FULL:
        return kStatusDiskWrite;
    case ERROR_NO_MEDIA_IN_DRIVE:  // no medium, device or share gone
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
        return kStatusDriveNotReady;
    default:  // an I/O error and whatever else the disk may say
        return kStatusGeneralFailure;
    }
}

namespace {

DosStatus LastStatus() { return StatusFromWin32Error(GetLastError()); }

// A virus scanner, an indexer or a viewer may hold a file open for a
// moment: a call refused for sharing is made again, a little later each
// time, before the refusal counts. No other refusal is tried again.
constexpr DWORD kSharingTries = 10;
constexpr DWORD kSharingPauseStep = 25;  // milliseconds more before each new try

template <typename Call>
bool CallWhileShared(Call call)
{
    for (DWORD attempt = 1;; ++attempt) {
        if (call())
            return true;
        DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || attempt == kSharingTries)
            return false;
        gWin32Calls.Pause(attempt * kSharingPauseStep);
        SetLastError(error);
    }
}

// A name as Windows takes it. 255 UTF-8 bytes never need more than 255
// UTF-16 units.
struct WideName {
    wchar_t Chars[256];
};

bool ToWide(const char* name, WideName& wide)
{
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.Chars, 256) > 0)
        return true;
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

// False for a name that is no valid UTF-16 or whose UTF-8 form is longer
// than 255 bytes: the installer never sees such a name, rather than a cut one.
bool FromWide(const wchar_t* wide, char (&name)[256])
{
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, name, 256, nullptr, nullptr) > 0;
}

bool IsDotEntry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The path Windows gives an open file or folder in the end, past every
// link; false where the filesystem cannot tell it.
bool FinalPathOf(HANDLE file, std::wstring& path)
{
    path.assign(MAX_PATH, L'\0');
    DWORD size = gWin32Calls.GetFinalPath(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (size >= path.size()) {
        path.assign(size, L'\0');
        size = gWin32Calls.GetFinalPath(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    }
    if (size == 0 || size >= path.size())
        return false;
    path.resize(size);
    return true;
}

// Defined with the console below.
void TakeTurn();

}  // namespace

// The long names only: Windows would also match a pattern against the
// short aliases. Every reading of the directory comes first in a run, so
// this is where the run takes its turn.
DosStatus HostReadDirectory()
{
    TakeTurn();
    WIN32_FIND_DATAW found;
    HANDLE search = gWin32Calls.FindFirst(L"*", FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        // The root of an empty drive has no entry at all, not even ".".
        return GetLastError() == ERROR_FILE_NOT_FOUND ? kStatusOk : LastStatus();
    }
    BOOL more = TRUE;
    while (more) {
        char name[256];
        if (!IsDotEntry(found.cFileName) && FromWide(found.cFileName, name))
            IndexAdd(name);
        more = gWin32Calls.FindNext(search, &found);
    }
    DWORD readError = GetLastError();
    gWin32Calls.FindEnd(search);
    return readError == ERROR_NO_MORE_FILES ? kStatusOk : StatusFromWin32Error(readError);
}

namespace {

// DOS handles are numbers; each stands for a slot of this table.
struct FileSlot {
    HANDLE Handle;
    bool Written;  // its close waits for the disk
};
std::vector<FileSlot> gOpenFiles;

DosHandle AddOpenFile(HANDLE handle, bool written)
{
    size_t slot = 0;
    while (slot < gOpenFiles.size() && gOpenFiles[slot].Handle != INVALID_HANDLE_VALUE)
        ++slot;
    if (slot == gOpenFiles.size())
        gOpenFiles.push_back(FileSlot{});
    gOpenFiles[slot] = FileSlot{handle, written};
    return static_cast<DosHandle>(slot);
}

FileSlot* FindOpenFile(DosHandle handle)
{
    if (handle < 0 || static_cast<size_t>(handle) >= gOpenFiles.size() ||
        gOpenFiles[handle].Handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return &gOpenFiles[handle];
}

// The name as the directory spells it where the directory has been read;
// as given otherwise, which Windows opens in any case itself. The run's
// lock is read before the directory, which need not be read for it; the
// turn is taken all the same, as it gives the folder's path.
const char* KnownSpelling(const Text255& name)
{
    TakeTurn();
    return IsKnownTaken(name) ? StoredName(name) : name.Chars;
}

// Creates a file that no entry has the name of; the name must be known to be free.
DosStatus CreateNamed(const char* name, DosHandle& handle)
{
    WideName wide;
    if (!ToWide(name, wide))
        return LastStatus();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!CallWhileShared([&] {
            file = gWin32Calls.Open(wide.Chars, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
            return file != INVALID_HANDLE_VALUE;
        }))
        return LastStatus();
    IndexRecordCreate(name);
    handle = AddOpenFile(file, true);
    return kStatusOk;
}

// The folder's own path in the end, once the run has its turn; empty
// where the filesystem cannot tell it.
std::wstring gFolderPath;

// Only a file of the folder's own is read: not a directory, a device or a
// link, which Windows opens itself here, and not a file that the name
// leads to elsewhere (wine follows a Unix link, and so may a share).
bool IsOwnFile(HANDLE file, const wchar_t* name)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !gWin32Calls.GetInformation(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    std::wstring path;
    if (gFolderPath.empty() || !FinalPathOf(file, path))
        return true;
    std::wstring expected = gFolderPath;
    if (expected.back() != L'\\')
        expected += L'\\';
    expected += name;
    return CompareStringOrdinal(path.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool NameWasTaken(DosStatus status)
{
    DWORD error = GetLastError();
    return status != kStatusOk && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
}

// Attributes a new count file takes over from the old one. The archive bit
// is not among them: the new file is new content, for a backup to take.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool DosIsPlainName(const Text255& name) { return IsPlainDosName(name, kWindowsName, kNoWildCards); }

bool HostIsPlainPattern(const Text255& pattern) { return IsPlainDosName(pattern, kWindowsName, kWildCardsAllowed); }

namespace {

// Opens a file of the folder's own that is there already. A directory does
// not open this way: it is refused with 5. A link is opened itself, never
// what it leads to, and refused the same way.
DosStatus OpenOwnFile(const Text255& name, DWORD access, DWORD share, DosHandle& handle)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    WideName wide;
    if (!ToWide(KnownSpelling(name), wide))
        return LastStatus();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!CallWhileShared([&] {
            file = gWin32Calls.Open(wide.Chars, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
            return file != INVALID_HANDLE_VALUE;
        }))
        return LastStatus();
    if (!IsOwnFile(file, wide.Chars)) {
        gWin32Calls.Close(file);
        return kStatusAccessDenied;
    }
    // What is written this way need not wait for the disk at its close.
    handle = AddOpenFile(file, false);
    return kStatusOk;
}

}  // namespace

DosStatus DosOpenRead(const Text255& name, DosHandle& handle)
{
    return OpenOwnFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, handle);
}

DosStatus DosCreateUnique(Text255& name, DosHandle& handle)
{
    static unsigned sequence = static_cast<unsigned>(GetCurrentProcessId()) * 7919u + GetTickCount();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryName(sequence++ * 2654435761u);
        if (IsTaken(name))
            continue;
        DosStatus status = CreateNamed(name.Chars, handle);
        if (!NameWasTaken(status))
            return status;
    }
    return kStatusAccessDenied;
}

DosStatus DosCreateNew(const Text255& name, DosHandle& handle)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    // The run's lock is made before the directory is read (it may change
    // until the lock is had); CREATE_NEW refuses a name in any case itself.
    if (IsKnownTaken(name))
        return kStatusFileExists;
    DosStatus status = CreateNamed(name.Chars, handle);
    return NameWasTaken(status) ? kStatusFileExists : status;
}

DosStatus DosRead(DosHandle handle, void* buffer, uint16_t size, uint16_t& bytesRead)
{
    FileSlot* file = FindOpenFile(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    DWORD done = 0;
    if (!gWin32Calls.Read(file->Handle, buffer, size, &done, nullptr))
        return LastStatus();
    bytesRead = static_cast<uint16_t>(done);
    return kStatusOk;
}

DosStatus DosWrite(DosHandle handle, const void* buffer, uint16_t size)
{
    FileSlot* file = FindOpenFile(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        DWORD done = 0;
        if (!gWin32Calls.Write(file->Handle, bytes, size, &done, nullptr))
            return LastStatus();
        if (done == 0)
            return kStatusDiskWrite;
        bytes += done;
        size = static_cast<uint16_t>(size - done);
    }
    return kStatusOk;
}

DosStatus DosClose(DosHandle handle)
{
    FileSlot* file = FindOpenFile(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    DosStatus status = kStatusOk;
    if (file->Written && !gWin32Calls.Flush(file->Handle))
        status = LastStatus();
    if (!gWin32Calls.Close(file->Handle) && status == kStatusOk)
        status = LastStatus();
    file->Handle = INVALID_HANDLE_VALUE;
    return status;
}

DosStatus DosCommit(DosHandle handle)
{
    FileSlot* file = FindOpenFile(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    return gWin32Calls.Flush(file->Handle) ? kStatusOk : LastStatus();
}

DosStatus DosRewind(DosHandle handle)
{
    FileSlot* file = FindOpenFile(handle);
    if (file == nullptr)
        return kStatusInvalidHandle;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return SetFilePointerEx(file->Handle, start, nullptr, FILE_BEGIN) ? kStatusOk : LastStatus();
}

DosStatus DosDelete(const Text255& name)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    const char* stored = StoredName(name);
    WideName wide;
    if (!ToWide(stored, wide))
        return LastStatus();
    if (!CallWhileShared([&] { return gWin32Calls.Delete(wide.Chars) != FALSE; }))
        return LastStatus();
    IndexRecordDelete(stored);
    return kStatusOk;
}

DosStatus DosRename(const Text255& from, const Text255& to)
{
    if (!DosIsPlainName(from) || !DosIsPlainName(to))
        return kStatusPathNotFound;
    const char* stored = StoredName(from);
    // A name is taken in any case, as on DOS; Windows' own refusal of a
    // taken name then guards against a race. A link is renamed itself.
    if (IsTaken(to))
        return kStatusAccessDenied;
    WideName wideFrom;
    WideName wideTo;
    if (!ToWide(stored, wideFrom) || !ToWide(to.Chars, wideTo))
        return LastStatus();
    // No flags: never replacing, never copying to another volume.
    if (!CallWhileShared([&] { return gWin32Calls.Move(wideFrom.Chars, wideTo.Chars, 0) != FALSE; }))
        return LastStatus();
    IndexRecordRename(stored, to.Chars);
    return kStatusOk;
}

// Windows puts a rename on the disk whole.
DosStatus HostRenameAside(const Text255& from, const Text255& to) { return DosRename(from, to); }

namespace {

// Whether the two names are one file (a link), as a rename cut between its
// link and its unlink leaves it.
bool SameFile(const Text255& a, const Text255& b)
{
    if (!DosIsPlainName(a) || !DosIsPlainName(b))
        return false;
    BY_HANDLE_FILE_INFORMATION info[2];
    const Text255* names[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        WideName wide;
        if (!ToWide(StoredName(*names[i]), wide))
            return false;
        HANDLE file = gWin32Calls.Open(wide.Chars, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        BOOL known = gWin32Calls.GetInformation(file, &info[i]);
        gWin32Calls.Close(file);
        if (!known)
            return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow &&
           info[0].nNumberOfLinks > 1 && (info[0].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// Windows' own filesystems write a rename whole.
DosNamesData DosCompareNames(const Text255& a, const Text255& b) { return SameFile(a, b) ? kNamesOneFile : kNamesApart; }

namespace {

// A read-only file is left alone, also for an administrator, and a
// directory is not ours to replace. The target's attributes go to
// attributes, INVALID_FILE_ATTRIBUTES where there is no target.
DosStatus CheckTarget(const wchar_t* target, DWORD& attributes)
{
    attributes = gWin32Calls.GetAttributes(target);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? kStatusOk : LastStatus();
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        return kStatusAccessDenied;
    return kStatusOk;
}

}  // namespace

DosStatus DosCheckReplace(const Text255& to)
{
    if (!DosIsPlainName(to))
        return kStatusPathNotFound;
    WideName wideTarget;
    if (!ToWide(StoredName(to), wideTarget))
        return LastStatus();
    DWORD attributes = 0;
    return CheckTarget(wideTarget.Chars, attributes);
}

DosStatus DosReplace(const Text255& from, const Text255& to)
{
    if (!DosIsPlainName(from) || !DosIsPlainName(to))
        return kStatusPathNotFound;
    Text255 target = TextOf(StoredName(to));
    WideName wideFrom;
    WideName wideTarget;
    if (!ToWide(from.Chars, wideFrom) || !ToWide(target.Chars, wideTarget))
        return LastStatus();
    DWORD attributes = 0;
    DosStatus status = CheckTarget(wideTarget.Chars, attributes);
    if (status != kStatusOk)
        return status;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        DWORD kept = attributes & kKeptAttributes;
        if (kept != 0 && !gWin32Calls.SetAttributes(wideFrom.Chars, kept | FILE_ATTRIBUTE_ARCHIVE))
            return LastStatus();
    }
    // One step, and on the disk once it returns.
    if (!CallWhileShared([&] {
            return gWin32Calls.Move(wideFrom.Chars, wideTarget.Chars,
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
        }))
        return LastStatus();
    IndexRecordDelete(from.Chars);
    IndexRecordCreate(target.Chars);
    return kStatusOk;
}

namespace {

std::atomic<bool> gBreakPending{false};
// The console is going away (closed, logoff, shutdown): nothing more is shown.
std::atomic<bool> gConsoleClosing{false};
// Set with the flag, for a wait that a break ends at once.
HANDLE gBreakEvent = nullptr;

// Ctrl-C and Ctrl-Break only raise the flag: the program ends at its next
// line, never between the renames of a pair or while the count is stored.
// Windows ends the program once the handler of a closing console returns,
// so that handler waits for the main thread to end it at its next line.
BOOL WINAPI NoteBreak(DWORD event)
{
    bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    if (closing)
        gConsoleClosing = true;
    gBreakPending = true;
    SetEvent(gBreakEvent);
    if (!closing)
        return TRUE;
    Sleep(INFINITE);
    return TRUE;
}

// Defined with the lock's calls below.
void RemoveAtExitNow();

// The lines belong on the console, not in a redirected standard output;
// with no console at all (a service, a scheduled task) standard output
// keeps them.
HANDLE gConsole = INVALID_HANDLE_VALUE;

struct Console {
    Console()
    {
        // No error ever becomes a question box: the call fails with its code.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        gConsole = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        gBreakEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(NoteBreak, TRUE);
    }
};
const Console gConsoleSetUp;

void WriteScreenLine(const char* text, uint16_t length)
{
    char line[258];
    memcpy(line, text, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    int size = length + 2;
    DWORD done = 0;
    if (gConsole == INVALID_HANDLE_VALUE) {
        // A standard output that takes nothing cannot be told so.
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(size), &done, nullptr);
        return;
    }
    wchar_t wide[258];
    int wideLength = MultiByteToWideChar(CP_UTF8, 0, line, size, wide, 258);
    WriteConsoleW(gConsole, wide, static_cast<DWORD>(wideLength), &done, nullptr);
}

// The lock goes before the console is touched: a closing console gives
// the program only moments, and may not take the line at all.
void EndIfBreakPending()
{
    if (gBreakPending) {
        RemoveAtExitNow();
        if (!gConsoleClosing)
            WriteScreenLine("^C", 2);
        DosExit(255);
    }
}

// Runs in one folder take turns, as on Linux, so that a second run cannot
// read the count while the first is still installing: before its first
// file call a run waits for the folder's turn and holds it until it exits.
// The turn is a mutex named after the folder's identity; Windows gives it
// up for a process however that ends, and the next waiter then has it.
// Where the filesystem gives no identity, the folders of one volume share
// a turn. Every user's runs may wait for it: one may run as a service.
HANDLE gTurn = nullptr;
bool gTurnTried = false;
const wchar_t kTurnSecurity[] = L"D:(A;;0x00100000;;;WD)";  // everyone: SYNCHRONIZE

HANDLE OpenTurn(const BY_HANDLE_FILE_INFORMATION& folder)
{
    // In the namespace of every session, for the runs of every user.
    std::wstring name = L"Global\\glent-";
    for (DWORD part : {folder.dwVolumeSerialNumber, folder.nFileIndexHigh, folder.nFileIndexLow}) {
        for (int shift = 28; shift >= 0; shift -= 4)
            name += L"0123456789abcdef"[(part >> shift) & 0xF];
    }
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kTurnSecurity, SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr))
        return nullptr;
    HANDLE turn = gWin32Calls.CreateMutex(&security, name.c_str(), 0, SYNCHRONIZE);
    LocalFree(security.lpSecurityDescriptor);
    return turn;
}

void TakeTurn()
{
    if (gTurnTried)
        return;
    gTurnTried = true;
    HANDLE folder = gWin32Calls.Open(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Without the folder there is no turn; the calls that follow report what is wrong.
    if (folder == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION identity;
    bool known = gWin32Calls.GetInformation(folder, &identity) != FALSE;
    if (!FinalPathOf(folder, gFolderPath))
        gFolderPath.clear();
    gWin32Calls.Close(folder);
    // A turn that cannot be had is no reason to stop: the run goes on
    // without, as where Linux cannot lock.
    HANDLE turn = known ? OpenTurn(identity) : nullptr;
    if (turn == nullptr)
        return;
    // Nothing has been touched yet, so a break may end the wait itself.
    HANDLE waits[2] = {gBreakEvent, turn};
    DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0)
        EndIfBreakPending();
    if (woken == WAIT_OBJECT_0 + 1 || woken == WAIT_ABANDONED_0 + 1)
        gTurn = turn;
    else
        CloseHandle(turn);
}

}  // namespace

void DosTakeMachineTurn() { TakeTurn(); }

void HostForgetDirectory()
{
    IndexClear();
    gFolderPath.clear();
    if (gTurn != nullptr) {
        ReleaseMutex(gTurn);
        CloseHandle(gTurn);
    }
    gTurn = nullptr;
    gTurnTried = false;
}

void ConsoleWriteLine(const Text255& line)
{
    EndIfBreakPending();
    WriteScreenLine(line.Chars, line.Length);
}

namespace {

// A process's creation time tells it from a later one that got its id.
bool CreationTimeOf(HANDLE process, unsigned long long& created)
{
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
        return false;
    created = static_cast<unsigned long long>(creation.dwHighDateTime) << 32 | creation.dwLowDateTime;
    return true;
}

// The installation's own identity, made when Windows was set up, as its
// digest: the id itself is not for other machines to read. Two
// installations may share a computer name, and so may two wine prefixes
// of one Linux machine, each of which numbers its processes from the
// same start: a process id tells nothing from one to the other.
bool ReadInstallationDigest(char (&digest)[kInstallationDigestDigits + 1])
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return false;
    wchar_t wide[256] = {};
    DWORD type = 0;
    DWORD size = sizeof wide - sizeof wide[0];
    LONG result = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size);
    RegCloseKey(key);
    char text[256];
    InstallationId id;
    return result == ERROR_SUCCESS && type == REG_SZ && FromWide(wide, text) &&
           ParseInstallationId(text, strlen(text), id) && InstallationDigest(id, digest);
}

// Whether this run knows its installation: without it, no lock of this
// machine is taken for stale.
bool gInstanceKnown = false;

// A number as DosIdentifyRunner writes it: decimal digits only.
bool TakeNumber(const char*& text, unsigned long long& number)
{
    if (*text < '0' || *text > '9')
        return false;
    number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (number > (~0ull - 9) / 10)
            return false;
        number = number * 10 + static_cast<unsigned>(*text - '0');
    }
    return true;
}

std::string gRemovedAtExit;

// Removes the run's lock by the very name it was made under: no look at
// the directory, which takes time a closing console does not give.
void RemoveAtExitNow()
{
    if (gRemovedAtExit.empty())
        return;
    WideName wide;
    if (ToWide(gRemovedAtExit.c_str(), wide))
        CallWhileShared([&] { return gWin32Calls.Delete(wide.Chars) != FALSE; });
    gRemovedAtExit.clear();
}

}  // namespace

bool InstallationHmac(const InstallationId& id, const uint8_t* message, size_t length,
                      uint8_t (&hmac)[kInstallationHmacBytes])
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool made = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(id), sizeof id, 0)) &&
                BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(message), static_cast<ULONG>(length), 0)) &&
                BCRYPT_SUCCESS(BCryptFinishHash(hash, hmac, sizeof hmac, 0));
    if (hash != nullptr)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return made;
}

void DosIdentifyRunner(DosRunner& runner)
{
    runner.System = TextOf("Windows");
    // The computer name as the network knows it, letters as they are set;
    // the short one where there is none.
    wchar_t wide[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, wide, &size) || size == 0) {
        size = 256;
        if (!GetComputerNameW(wide, &size))
            wide[0] = L'\0';
    }
    char name[256];
    if (!FromWide(wide, name))
        name[0] = '\0';
    runner.Machine = TextOf(name);
    char installation[kInstallationDigestDigits + 1];
    gInstanceKnown = ReadInstallationDigest(installation);
    runner.Instance = TextOf(gInstanceKnown ? installation : "unknown");
    unsigned long long created = 0;
    char process[48];
    if (CreationTimeOf(GetCurrentProcess(), created)) {
        snprintf(process, sizeof process, "%lu %llu", static_cast<unsigned long>(GetCurrentProcessId()), created);
    } else {
        snprintf(process, sizeof process, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
        gInstanceKnown = false;
    }
    runner.Process = TextOf(process);
}

bool DosProcessLives(const Text255& process)
{
    const char* text = process.Chars;
    unsigned long long pid = 0;
    unsigned long long created = 0;
    if (!gInstanceKnown || !TakeNumber(text, pid) || *text++ != ' ' || !TakeNumber(text, created) ||
        text != process.Chars + process.Length || pid == 0 || pid > 0xFFFFFFFFull)
        return true;
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (handle == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process; 5 is one we may not look at
    unsigned long long started = 0;
    // An exit code tells nothing (a program may end with STILL_ACTIVE); the
    // wait does. Another creation time is a later process under the old id.
    bool lives = !CreationTimeOf(handle, started) ||
                 (started == created && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT);
    CloseHandle(handle);
    return lives;
}

// A Windows lock of this installation whose process is gone is stale
// already, whatever boot it was made in.
bool DosBootEnded(const DosRunner& /*holder*/) { return false; }

uint32_t DosClockMilliseconds() { return GetTickCount(); }

void DosPause(uint16_t milliseconds)
{
    EndIfBreakPending();
    // Without the event a break still ends the wait, at its end.
    if (gBreakEvent == nullptr || WaitForSingleObject(gBreakEvent, milliseconds) == WAIT_FAILED)
        Sleep(milliseconds);
    EndIfBreakPending();
}

void DosRescanDirectory() { IndexClear(); }

DosStatus DosRewrite(const Text255& name, const void* buffer, uint16_t size)
{
    // What others read is there once it is closed.
    DosHandle handle = 0;
    DosStatus status = OpenOwnFile(name, GENERIC_WRITE, FILE_SHARE_READ, handle);
    if (status != kStatusOk)
        return status;
    status = DosWrite(handle, buffer, size);
    DosStatus closeStatus = DosClose(handle);
    return status != kStatusOk ? status : closeStatus;
}

void DosRemoveAtExit(const Text255& name) { gRemovedAtExit = name.Chars; }

void DosExit(uint8_t exitCode)
{
    RemoveAtExitNow();
    ExitProcess(exitCode);
}
