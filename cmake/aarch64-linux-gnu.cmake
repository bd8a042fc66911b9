# arm64 (64-bit ARM) Linux: Debian's g++-aarch64-linux-gnu, tested under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(GLENT_CROSS_TRIPLET aarch64-linux-gnu)
set(GLENT_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
