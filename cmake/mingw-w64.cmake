# 32-bit x86 Windows programs from Debian's mingw-w64, in its posix thread
# variant (GoogleTest needs std::mutex, which the win32 variant lacks). A
# 32-bit glent.exe runs on 32-bit and 64-bit Windows alike, and on Windows on
# ARM through its x86 emulation; the compiler's default, the Pentium Pro
# without SSE, is older than any processor Windows 7 runs on. Linked
# statically, so that glent.exe needs no DLL that Windows itself lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
