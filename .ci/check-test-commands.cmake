# cmake -DBUILD=build-arm64 -P .ci/check-test-commands.cmake
# In a cross build every test must run its ARM program under the emulator.
# With qemu registered in binfmt_misc an ARM program started directly runs
# as well, so only CTest's own list of commands can show that none is.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD} --show-only=json-v1
  OUTPUT_VARIABLE json RESULT_VARIABLE exit_code)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests of ${BUILD}")
endif()
string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "${BUILD} has no tests")
endif()
set(emulated 0)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${json}" tests ${index} name)
  string(JSON program GET "${json}" tests ${index} command 0)
  if(program MATCHES "/qemu-[a-z0-9]+-static$")
    math(EXPR emulated "${emulated} + 1")
  elseif(EXISTS "${program}")
    # e_machine, the ELF header's bytes 18 and 19: 0x28 is ARM, 0xb7 AArch64.
    file(READ "${program}" header LIMIT 20 HEX)
    if(header MATCHES "^7f454c46" AND header MATCHES "(2800|b700)$")
      message(FATAL_ERROR "${name} runs the ARM program ${program} without the emulator")
    endif()
  endif()
endforeach()
if(emulated EQUAL 0)
  message(FATAL_ERROR "no test of ${BUILD} runs under the emulator")
endif()
message(STATUS "${BUILD}: ${count} tests, ${emulated} of them ARM programs under qemu, none run directly")
