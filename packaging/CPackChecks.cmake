# Run by cpack before it packs. Without these tools CPack would still make a
# .deb, silently, but one that does not say which libraries it needs.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(GLENT_SHLIBDEPS dpkg-shlibdeps)
  find_program(GLENT_FILE file)
  if(NOT GLENT_SHLIBDEPS OR NOT GLENT_FILE)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file to list its dependencies: "
                        "apt-get install dpkg-dev file")
  endif()
endif()
