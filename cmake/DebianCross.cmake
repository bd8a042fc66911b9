# Linux programs from Debian's cross g++ for GLENT_CROSS_TRIPLET, run under
# qemu-user (GLENT_CROSS_QEMU, as the processor GLENT_CROSS_QEMU_CPU where
# one is named) wherever the build or its tests start one. Included by the
# toolchain file of each architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${GLENT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${GLENT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${GLENT_CROSS_TRIPLET})

# Libraries, headers and packages of the target only (the multiarch
# GoogleTest is under /usr/lib/TRIPLET); programs are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${GLENT_CROSS_TRIPLET} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, which FindOpenSSL asks first, of the target's libraries too.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${GLENT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# No -L: qemu takes the loader and libraries of Debian's multiarch packages
# from /lib. Mixing in the cross packages' loader breaks every program that
# the tested program starts.
find_program(GLENT_QEMU ${GLENT_CROSS_QEMU})
if(NOT GLENT_QEMU)
  message(FATAL_ERROR "${GLENT_CROSS_QEMU} is missing: apt-get install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${GLENT_QEMU})
# The processor also for every ARM program that a test program starts
# itself (the kernel hands those to qemu through binfmt_misc): qemu takes
# QEMU_CPU from the environment the test program passes on.
set(GLENT_QEMU_CPU "${GLENT_CROSS_QEMU_CPU}" CACHE INTERNAL "The processor qemu emulates for the tests")
if(GLENT_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${GLENT_QEMU_CPU} -E QEMU_CPU=${GLENT_QEMU_CPU})
endif()

# qemu and dpkg-shlibdeps both want the target's libc6, libstdc++6 and
# libgcc-s1 as Debian's multiarch packages, not only the cross ones; a
# statically linked build needs neither.
if(NOT GLENT_STATIC AND NOT EXISTS /usr/lib/${GLENT_CROSS_TRIPLET}/libstdc++.so.6)
  message(FATAL_ERROR "Debian's multiarch libc6, libstdc++6 and libgcc-s1 for ${GLENT_CROSS_TRIPLET} "
                      "are missing: install them as .ci/run does, pinned to the installed libc6's version")
endif()
