# Builds the project once more, given a small Windows program as glent.exe,
# and runs the packaging tests on that build.
if(NOT MINGW_CXX)
  message("Windows packaging not checked: apt-get install g++-mingw-w64-i686-posix")
  return()
endif()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE exit_code)
  if(NOT exit_code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${exit_code})")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/stand_in.cpp "int main() { return 0; }\n")
run_step("Compiling the stand-in glent.exe"
  ${MINGW_CXX} -Os -s -o ${WORK_DIR}/glent.exe ${WORK_DIR}/stand_in.cpp)
run_step("Configuring the build with a Windows program"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DBUILD_TESTING=OFF -DGLENT_WINDOWS_EXE=${WORK_DIR}/glent.exe)
run_step("Building it"
  ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target glent glent_packages)
run_step("The packaging tests on it"
  ${CMAKE_COMMAND} -E env GLENT_PACKAGED_BUILD=${WORK_DIR}/build GLENT_PACKAGED_WINDOWS_EXE=${WORK_DIR}/glent.exe
  ${PACKAGING_TESTS})
