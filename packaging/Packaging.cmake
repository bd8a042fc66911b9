# What a user gets without building: `cmake --install` puts down the program,
# its manual page, its documents and the DOS (and Windows) program; the build
# makes the zips for DOS and Windows users; CPack makes the Debian package.
# Every package is named after PROJECT_VERSION and carries the release date.
include(GNUInstallDirs)

set(GLENT_MAINTAINER "GLENT developers <glent@example.org>")
# The release date as seconds since 1970 (here 2026-12-23, midnight UTC).
set(GLENT_RELEASE_EPOCH 1797984000)
set(GLENT_WINDOWS_EXE "" CACHE FILEPATH
  "A glent.exe for Windows made elsewhere, to install and zip (empty: the one this build makes, if any)")

# Debian's name for the architecture the program is built for (amd64,
# arm64, armhf), for the package and for the build flags.
find_program(GLENT_DPKG_ARCHITECTURE dpkg-architecture)
if(GLENT_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(
    COMMAND ${GLENT_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE GLENT_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Debian's hardening flags for the Linux program (fortify, stack protector,
# relro, bindnow; g++ makes PIE by default), as dpkg-buildflags gives them for
# the architecture. Its -g and -O are the build type's business, and the
# sanitizers bring their own checks.
find_program(GLENT_DPKG_BUILDFLAGS dpkg-buildflags)
if(GLENT_SANITIZE)
  message(STATUS "The program is built without Debian's hardening flags: a sanitizer build")
elseif(NOT GLENT_DPKG_BUILDFLAGS OR NOT GLENT_DEBIAN_ARCH)
  message(STATUS "The program is built without Debian's hardening flags: apt-get install dpkg-dev")
else()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=${GLENT_DEBIAN_ARCH}
              ${GLENT_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
    set(GLENT_HARDENING_${kind} ${flags})
  endforeach()
  foreach(target glent glent_core glent_host)
    target_compile_options(${target} PRIVATE ${GLENT_HARDENING_CPPFLAGS} ${GLENT_HARDENING_CXXFLAGS})
  endforeach()
  target_link_options(glent PRIVATE ${GLENT_HARDENING_LDFLAGS})
endif()

set(GLENT_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)
set(GLENT_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(GLENT_DOS_STAGE ${GLENT_PACKAGING_DIR}/dos)
set(GLENT_WINDOWS_STAGE ${GLENT_PACKAGING_DIR}/windows)
set(GLENT_PACKAGING_SOURCE ${CMAKE_SOURCE_DIR}/packaging)

# The date in each form the files need, from the one number above.
set(saved_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${GLENT_RELEASE_EPOCH})
string(TIMESTAMP GLENT_RELEASE_DAY "%Y-%m-%d" UTC)
string(TIMESTAMP GLENT_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP GLENT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_source_date_epoch}")

# Texts for the page, the users' README, the changelog and the two zips,
# with the version filled in. DOS and Windows editors want CR LF.
configure_file(${GLENT_PACKAGING_SOURCE}/glent.1.in ${GLENT_PACKAGING_DIR}/glent.1 @ONLY)
# The users' README names the DOS and Windows programs this build installs.
set(GLENT_README_PROGRAMS "")
if(TARGET glent_dos OR GLENT_WINDOWS_EXE)
  string(APPEND GLENT_README_PROGRAMS
    "\n\nThe DOS and Windows programs\n----------------------------\n\n"
    "The same program for other systems, to copy to those machines:\n\n")
endif()
if(TARGET glent_dos)
  string(APPEND GLENT_README_PROGRAMS
    "    /usr/share/glent/dos/GLENT.EXE        for DOS, with GLENT.TXT, its text\n")
endif()
if(GLENT_WINDOWS_EXE)
  string(APPEND GLENT_README_PROGRAMS
    "    /usr/share/glent/windows/glent.exe    for Windows, with README.TXT, its text\n"
    "\nglent.exe runs on Windows 7 or later, 32-bit and 64-bit.\n")
endif()
configure_file(${GLENT_PACKAGING_SOURCE}/README.in ${GLENT_PACKAGING_DIR}/README @ONLY)
configure_file(${GLENT_PACKAGING_SOURCE}/changelog.in ${GLENT_PACKAGING_DIR}/changelog @ONLY)
configure_file(${GLENT_PACKAGING_SOURCE}/copyright.in ${GLENT_PACKAGING_DIR}/copyright @ONLY)
set(GLENT_ZIPPED_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
configure_file(${GLENT_PACKAGING_SOURCE}/GLENT.TXT.in ${GLENT_DOS_STAGE}/GLENT.TXT
  @ONLY NEWLINE_STYLE CRLF FILE_PERMISSIONS ${GLENT_ZIPPED_PERMISSIONS})
configure_file(${GLENT_PACKAGING_SOURCE}/README.TXT.in ${GLENT_WINDOWS_STAGE}/README.TXT
  @ONLY NEWLINE_STYLE CRLF FILE_PERMISSIONS ${GLENT_ZIPPED_PERMISSIONS})
# The description a BBS shows for an uploaded zip: at most 10 lines of at
# most 45 columns, plain DOS text.
foreach(system dos windows)
  string(TOUPPER ${system} stage)
  configure_file(${GLENT_PACKAGING_SOURCE}/FILE_ID.DIZ.${system}.in ${GLENT_${stage}_STAGE}/FILE_ID.DIZ
    @ONLY NEWLINE_STYLE CRLF FILE_PERMISSIONS ${GLENT_ZIPPED_PERMISSIONS})
endforeach()

# The zips' names are 8.3, or DOS and a BBS's file area would show them
# cut (GLENT-~1.ZIP): a stem and the version's digits, GLENT100.ZIP for DOS
# and GLENW100.ZIP for Windows at 1.0.0. A version with more digits shortens
# GLEN, never the last letter (T or W) that tells the two apart.
string(REPLACE "." "" GLENT_VERSION_DIGITS "${PROJECT_VERSION}")
string(LENGTH "${GLENT_VERSION_DIGITS}" digit_count)
if(digit_count GREATER 6)
  message(FATAL_ERROR "The version ${PROJECT_VERSION} has too many digits for the zips' 8.3 names")
endif()
math(EXPR kept "7 - ${digit_count}")
if(kept GREATER 4)
  set(kept 4)
endif()
string(SUBSTRING GLEN 0 ${kept} front)
set(GLENT_DOS_ZIP ${front}T${GLENT_VERSION_DIGITS}.ZIP)
set(GLENT_WINDOWS_ZIP ${front}W${GLENT_VERSION_DIGITS}.ZIP)

# -n keeps the time and name out of the gzip header, so that the same page
# gives the same bytes; -9 is what Debian asks of pages and changelogs.
find_program(GLENT_GZIP gzip REQUIRED)
set(GLENT_COMPRESSED_FILES)
foreach(document glent.1 README changelog)
  set(compressed ${GLENT_PACKAGING_DIR}/${document}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GLENT_GZIP} -9n -k -f ${GLENT_PACKAGING_DIR}/${document}
    DEPENDS ${GLENT_PACKAGING_DIR}/${document}
    COMMENT "Compressing ${document}")
  list(APPEND GLENT_COMPRESSED_FILES ${compressed})
endforeach()

# zip_for_users(ZIP name FILES member... DIRECTORY stage): a zip of the given
# members of the stage folder, dated with the release, in the packages folder.
# Only bare names go on the command line, or the members would carry paths.
function(zip_for_users)
  cmake_parse_arguments(PARSE_ARGV 0 ZIP "" "ZIP;DIRECTORY" "FILES")
  set(members)
  foreach(member IN LISTS ZIP_FILES)
    list(APPEND members ${ZIP_DIRECTORY}/${member})
  endforeach()
  add_custom_command(OUTPUT ${GLENT_PACKAGE_DIR}/${ZIP_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GLENT_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${GLENT_PACKAGE_DIR}/${ZIP_ZIP}
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CMAKE_COMMAND} -E tar cf ${GLENT_PACKAGE_DIR}/${ZIP_ZIP}
            --format=zip "--mtime=${GLENT_RELEASE_DAY} 00:00:00 UTC" ${ZIP_FILES}
    WORKING_DIRECTORY ${ZIP_DIRECTORY}
    DEPENDS ${members}
    COMMENT "Making ${ZIP_ZIP}")
endfunction()

set(GLENT_PACKAGE_FILES ${GLENT_COMPRESSED_FILES})
if(TARGET glent_dos)
  get_target_property(glent_dos_exe glent_dos DOS_EXECUTABLE)
  add_custom_command(OUTPUT ${GLENT_DOS_STAGE}/GLENT.EXE
    COMMAND ${CMAKE_COMMAND} -DFROM=${glent_dos_exe} -DTO=${GLENT_DOS_STAGE}/GLENT.EXE
            -P ${GLENT_PACKAGING_SOURCE}/StageFile.cmake
    DEPENDS ${glent_dos_exe} glent_dos)
  zip_for_users(ZIP ${GLENT_DOS_ZIP} DIRECTORY ${GLENT_DOS_STAGE} FILES GLENT.EXE GLENT.TXT FILE_ID.DIZ)
  list(APPEND GLENT_PACKAGE_FILES ${GLENT_PACKAGE_DIR}/${GLENT_DOS_ZIP})
endif()
if(GLENT_WINDOWS_EXE)
  add_custom_command(OUTPUT ${GLENT_WINDOWS_STAGE}/glent.exe
    COMMAND ${CMAKE_COMMAND} -DFROM=${GLENT_WINDOWS_EXE} -DTO=${GLENT_WINDOWS_STAGE}/glent.exe
            -P ${GLENT_PACKAGING_SOURCE}/StageFile.cmake
    DEPENDS ${GLENT_WINDOWS_EXE})
  zip_for_users(ZIP ${GLENT_WINDOWS_ZIP} DIRECTORY ${GLENT_WINDOWS_STAGE} FILES glent.exe README.TXT FILE_ID.DIZ)
  list(APPEND GLENT_PACKAGE_FILES ${GLENT_PACKAGE_DIR}/${GLENT_WINDOWS_ZIP})
endif()
add_custom_target(glent_packages ALL DEPENDS ${GLENT_PACKAGE_FILES})
if(TARGET glent_windows)
  add_dependencies(glent_packages glent_windows)
endif()

# Install rules, every destination relative to the prefix. Directories are
# made rwxr-xr-x whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS glent)
install(FILES ${GLENT_PACKAGING_DIR}/glent.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${GLENT_PACKAGING_DIR}/README.gz ${GLENT_PACKAGING_DIR}/copyright ${GLENT_PACKAGING_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The DOS and Windows programs are files to copy elsewhere, not programs to
# run here, each with the text its zip has.
if(TARGET glent_dos)
  install(FILES ${glent_dos_exe} ${GLENT_DOS_STAGE}/GLENT.TXT DESTINATION ${CMAKE_INSTALL_DATADIR}/glent/dos)
endif()
if(GLENT_WINDOWS_EXE)
  install(FILES ${GLENT_WINDOWS_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/glent/windows RENAME glent.exe)
  install(FILES ${GLENT_WINDOWS_STAGE}/README.TXT DESTINATION ${CMAKE_INSTALL_DATADIR}/glent/windows)
endif()
# A statically linked program (armhf's) tells lintian why it is one.
if(GLENT_STATIC)
  install(FILES ${GLENT_PACKAGING_SOURCE}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME glent)
endif()

# The Debian package. Its name comes from the project and its version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "${GLENT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(GLENT_DESCRIPTION
  "glent adds the prompt pairs delivered into a VESKORAMA prompt collection's"
  "directory to the collection: it numbers them after the installed prompts,"
  "renames each pair to its numbered names and saves the new count. A taken"
  "name is never written over, and a pair whose companion cannot be renamed"
  "is put back as it was delivered.")
if(TARGET glent_dos AND GLENT_WINDOWS_EXE)
  list(APPEND GLENT_DESCRIPTION "The package also holds the same program for DOS and for Windows.")
elseif(TARGET glent_dos)
  list(APPEND GLENT_DESCRIPTION "The package also holds GLENT.EXE, the same program for DOS.")
elseif(GLENT_WINDOWS_EXE)
  list(APPEND GLENT_DESCRIPTION "The package also holds glent.exe, the same program for Windows.")
endif()
string(REPLACE ";" "\n" CPACK_PACKAGE_DESCRIPTION "${GLENT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The build's own architecture, unless its toolchain names the one whose
# systems run the program (armhf's, built with armel's compiler).
if(GLENT_PACKAGE_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GLENT_PACKAGE_ARCHITECTURE})
elseif(GLENT_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GLENT_DEBIAN_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${GLENT_PACKAGE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${GLENT_PACKAGING_SOURCE}/CPackChecks.cmake)
include(CPack)
