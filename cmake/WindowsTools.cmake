# What the Windows program and its tests need of this machine, for the Linux
# build and the Windows build alike. GLENT_WINDOWS_MISSING lists the Debian
# packages still to install for the tests; it is empty when they can run.
find_program(GLENT_MINGW_CXX i686-w64-mingw32-g++-posix)
find_program(GLENT_WINE wine)
find_program(GLENT_WINESERVER wineserver)
# glent.exe is a 32-bit program: wine runs it with its 32-bit loader, from
# the i386 architecture's wine32.
find_program(GLENT_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(GLENT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest's source tree, built with the Windows tests (the system's library is a Linux one)")

set(GLENT_WINDOWS_MISSING "")
if(NOT GLENT_MINGW_CXX)
  list(APPEND GLENT_WINDOWS_MISSING g++-mingw-w64-i686-posix)
endif()
if(NOT GLENT_WINE OR NOT GLENT_WINESERVER)
  list(APPEND GLENT_WINDOWS_MISSING wine)
endif()
if(NOT EXISTS ${GLENT_GOOGLETEST_SOURCE}/CMakeLists.txt)
  list(APPEND GLENT_WINDOWS_MISSING googletest)
endif()
if(NOT GLENT_WINE32)
  list(APPEND GLENT_WINDOWS_MISSING "wine32:i386 (after dpkg --add-architecture i386 and apt-get update)")
endif()

# The one test that stands for the Windows tests where they do not run here.
function(add_skipped_windows_tests reason)
  list(JOIN reason " " reason)
  message(STATUS "The Windows tests are skipped: ${reason}")
  add_test(NAME windows_tests COMMAND ${CMAKE_COMMAND} -E echo "The Windows tests are skipped: ${reason}")
  set_tests_properties(windows_tests PROPERTIES SKIP_REGULAR_EXPRESSION "tests are skipped")
endfunction()
