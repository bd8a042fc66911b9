// What the Windows backend exposes to its own tests: the Win32 calls it
// makes, as a table a test can swap to inject failures, and its error table.
#pragma once
#include <windows.h>

#include "dos_status.h"

struct Win32Calls {
    HANDLE(WINAPI* Open)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL(WINAPI* Read)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* Write)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* Flush)(HANDLE file);
    BOOL(WINAPI* Close)(HANDLE handle);
    BOOL(WINAPI* Move)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI* Delete)(LPCWSTR name);
    DWORD(WINAPI* GetAttributes)(LPCWSTR name);
    BOOL(WINAPI* SetAttributes)(LPCWSTR name, DWORD attributes);
    HANDLE(WINAPI* FindFirst)(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found, FINDEX_SEARCH_OPS search,
                              LPVOID filter, DWORD flags);
    BOOL(WINAPI* FindNext)(HANDLE search, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* FindEnd)(HANDLE search);
    BOOL(WINAPI* GetInformation)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    DWORD(WINAPI* GetFinalPath)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
    HANDLE(WINAPI* CreateMutex)(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags, DWORD access);
    // The pause before a call refused for sharing is tried again.
    VOID(WINAPI* Pause)(DWORD milliseconds);
};

extern Win32Calls gWin32Calls;
extern const Win32Calls kRealWin32Calls;

DosStatus StatusFromWin32Error(DWORD error);

// Forgets what the backend knows of the current directory, for a test that
// changes it behind the backend's back or moves to another one, and gives
// up the directory's turn.
void HostForgetDirectory();
