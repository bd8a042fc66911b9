# DOS programs from our own sources: g++ in 16-bit mode, linked with our own
# linker script into a small MZ executable. Sets GLENT_DOS_TOOLCHAIN.
include(CheckCXXSourceCompiles)

set(GLENT_DOS_COMPILE_OPTIONS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections ${GLENT_WARNINGS})
set(GLENT_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos16.ld)
set(GLENT_DOS_LINK_OPTIONS
  -m16 -nostdlib -static -no-pie -Wl,-T,${GLENT_DOS_LINKER_SCRIPT} -Wl,--gc-sections
  -Wl,--build-id=none -Wl,--no-warn-rwx-segments)

if(CMAKE_CROSSCOMPILING)
  # A cross compiler makes no 16-bit code; the host's g++ does, in a
  # sub-build (add_host_dos_program).
  set(GLENT_DOS_TOOLCHAIN OFF)
  find_program(GLENT_HOST_CXX NAMES g++ c++)
else()
  set(CMAKE_REQUIRED_FLAGS "-m16 -ffreestanding -nostdlib -fno-pie -no-pie")
  check_cxx_source_compiles("extern \"C\" void _start() { for (;;) {} }" GLENT_DOS_TOOLCHAIN)
  unset(CMAKE_REQUIRED_FLAGS)
  find_program(GLENT_OBJCOPY NAMES objcopy)
  if(NOT GLENT_OBJCOPY)
    set(GLENT_DOS_TOOLCHAIN OFF)
  endif()
endif()

# add_dos_program(NAME OUTPUT file.EXE SOURCES ...)
function(add_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 DOS "" "OUTPUT" "SOURCES")
  add_executable(${name}_elf ${DOS_SOURCES})
  # Nothing of the host build's flags (sanitizers above all) belongs here.
  set_target_properties(${name}_elf PROPERTIES
    COMPILE_OPTIONS "${GLENT_DOS_COMPILE_OPTIONS}"
    LINK_OPTIONS "${GLENT_DOS_LINK_OPTIONS}"
    LINK_DEPENDS ${GLENT_DOS_LINKER_SCRIPT}
    OUTPUT_NAME ${name}.elf)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${DOS_OUTPUT})
  add_custom_command(OUTPUT ${output}
    COMMAND ${GLENT_OBJCOPY} -O binary $<TARGET_FILE:${name}_elf> ${output}
    DEPENDS ${name}_elf
    COMMENT "Making ${DOS_OUTPUT}")
  add_custom_target(${name} ALL DEPENDS ${output})
  set_target_properties(${name} PROPERTIES DOS_EXECUTABLE ${output})
endfunction()

# add_host_dos_program(NAME OUTPUT file.EXE): the DOS program NAME of this
# project, made by a native build of it with the host's g++ in dos/ and
# copied here, for a cross build. Its build type is this build's, so that
# the bytes are those of a native build.
function(add_host_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 DOS "" "OUTPUT" "")
  include(ExternalProject)
  set(host_dir ${CMAKE_BINARY_DIR}/dos)
  ExternalProject_Add(${name}_host
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${host_dir}
    PREFIX ${CMAKE_BINARY_DIR}/dos-steps
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${GLENT_HOST_CXX}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DGLENT_WERROR=${GLENT_WERROR}
      -DBUILD_TESTING=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${name}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${host_dir}/${DOS_OUTPUT})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${DOS_OUTPUT})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${host_dir}/${DOS_OUTPUT} ${output}
    DEPENDS ${name}_host ${host_dir}/${DOS_OUTPUT})
  add_custom_target(${name} ALL DEPENDS ${output})
  set_target_properties(${name} PROPERTIES DOS_EXECUTABLE ${output})
endfunction()
