# cmake -DACTION=start|stop -DWINE=... -DWINESERVER=... -DWINE_PREFIX=... -P wine_server.cmake
#
# start: a wine server that stays until stopped, with wine's own helper
# programs already running (the first start also makes the prefix). Their
# standard streams go to /dev/null: a helper that kept the test's output
# open would make CTest wait for it.
set(ENV{WINEPREFIX} ${WINE_PREFIX})
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(ACTION STREQUAL "start")
  # The prefix is a 32-bit Windows. One made for 64-bit programs (by an
  # older build, or before wine32 was installed) is made anew.
  if(EXISTS ${WINE_PREFIX}/system.reg)
    file(STRINGS ${WINE_PREFIX}/system.reg arch REGEX "^#arch=" LIMIT_COUNT 1)
    if(NOT arch STREQUAL "#arch=win32")
      execute_process(COMMAND ${WINESERVER} -k ${quiet})
      file(REMOVE_RECURSE ${WINE_PREFIX})
    endif()
  endif()
  file(MAKE_DIRECTORY ${WINE_PREFIX})
  execute_process(COMMAND ${WINESERVER} -p ${quiet} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineserver -p failed: ${result}")
  endif()
  execute_process(COMMAND setarch x86_64 -R ${WINE} cmd /c exit ${quiet} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wine does not start (${result}) with the prefix ${WINE_PREFIX}")
  endif()
elseif(ACTION STREQUAL "stop")
  execute_process(COMMAND ${WINESERVER} -k ${quiet})
  execute_process(COMMAND ${WINESERVER} -w ${quiet})
else()
  message(FATAL_ERROR "start or stop, not '${ACTION}'")
endif()
