# armhf (32-bit ARMv7, hard float) Linux: Debian's g++-arm-linux-gnueabihf,
# tested under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(GLENT_CROSS_TRIPLET arm-linux-gnueabihf)
set(GLENT_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
