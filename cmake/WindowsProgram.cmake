# glent.exe for Windows in the Linux build: the same sources built again in
# windows/ of this build with the mingw-w64 toolchain (cmake/mingw-w64.cmake).
# Gives the target glent_windows and GLENT_WINDOWS_EXE, the program's path,
# unless the build is given a glent.exe made elsewhere (-DGLENT_WINDOWS_EXE).
include(${CMAKE_CURRENT_LIST_DIR}/WindowsTools.cmake)

if(GLENT_WINDOWS_EXE)
  message(STATUS "glent.exe for Windows is taken from ${GLENT_WINDOWS_EXE}")
elseif(GLENT_MINGW_CXX)
  include(ExternalProject)
  set(GLENT_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
  set(GLENT_WINDOWS_EXE ${GLENT_WINDOWS_BINARY_DIR}/glent.exe)
  # Always Release: this is the program that ships. Warnings as errors apply
  # there too; the sanitizers do not, so a sanitizer build only compiles
  # the Windows tests.
  ExternalProject_Add(glent_windows
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${GLENT_WINDOWS_BINARY_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/windows-steps
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DGLENT_WERROR=${GLENT_WERROR}
      -DGLENT_WINDOWS_TESTS_COMPILE_ONLY=${GLENT_SANITIZE}
      -DGLENT_GOOGLETEST_SOURCE=${GLENT_GOOGLETEST_SOURCE}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${GLENT_WINDOWS_EXE})
else()
  message(STATUS "glent.exe for Windows is not built: apt-get install g++-mingw-w64-i686-posix")
endif()
