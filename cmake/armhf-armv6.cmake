# armhf for every Raspberry Pi: the 32-bit ARM Linux program as ARMv6 code,
# for the ARM1176 of the Pi 1 and Zero, which ARMv7 and ARMv8 boards in
# 32-bit mode run as well. Debian's armhf compiler, start files and
# libraries are ARMv7 code, so the program is built by Debian's armel
# compiler with armel's libraries (ARMv5 code, soft float) and linked
# statically: it needs no library of the board's, whichever system it runs
# (Raspberry Pi OS's ARMv6 port or Debian's ARMv7 one). Its tests run
# under qemu-arm as an ARM1176.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(GLENT_CROSS_TRIPLET arm-linux-gnueabi)
set(GLENT_CROSS_QEMU qemu-arm-static)
set(GLENT_CROSS_QEMU_CPU arm1176)
set(GLENT_PACKAGE_ARCHITECTURE armhf)
set(GLENT_STATIC ON)
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# armel's static libcrypto, unpacked from libssl-dev:armel as .ci/run does:
# Debian's security archive carries no armel, so the package cannot be
# installed beside the native libssl-dev of a machine that has its
# updates (a library of every architecture must have one version).
set(GLENT_ARMEL_OPENSSL /opt/libssl-dev-armel CACHE PATH
  "Where libssl-dev:armel is unpacked (dpkg-deb -x), for the armhf program's libcrypto")
if(NOT EXISTS ${GLENT_ARMEL_OPENSSL}/usr/lib/arm-linux-gnueabi/libcrypto.a)
  message(FATAL_ERROR "armel's libcrypto.a is missing under ${GLENT_ARMEL_OPENSSL}: unpack libssl-dev:armel "
                      "there, as .ci/run does (apt-get download libssl-dev:armel, then dpkg-deb -x)")
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_INCLUDE_DIR ${GLENT_ARMEL_OPENSSL}/usr/include CACHE PATH "")
set(OPENSSL_CRYPTO_LIBRARY ${GLENT_ARMEL_OPENSSL}/usr/lib/arm-linux-gnueabi/libcrypto.a CACHE FILEPATH "")
# Its configuration header is in the architecture's own folder, and its
# 64-bit atomics are libatomic's, which picks ARMv7 code at run time only
# on a processor that has it.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${GLENT_ARMEL_OPENSSL}/usr/include/arm-linux-gnueabi)
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT -latomic)

include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
