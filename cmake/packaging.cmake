# Installation and the Debian package.
#
#   cmake --install build [--prefix /usr/local]
#   cpack --config build/CPackConfig.cmake        (writes talvens_<version>_<arch>.deb)

include(GNUInstallDirs)

install(TARGETS talvens talvens-286 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, compressed as Debian ships them when gzip is at hand, and
# talvens-286's page as a symbolic link to it.
set(TALVENS_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${TALVENS_MAN_DIR})
find_program(GZIP_EXECUTABLE gzip)
if(GZIP_EXECUTABLE)
  set(TALVENS_MAN_NAME talvens.1.gz)
  add_custom_command(
    OUTPUT ${TALVENS_MAN_DIR}/talvens.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/talvens.1
            > ${TALVENS_MAN_DIR}/talvens.1.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/talvens.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(talvens_manpage ALL DEPENDS ${TALVENS_MAN_DIR}/talvens.1.gz)
else()
  set(TALVENS_MAN_NAME talvens.1)
  configure_file(man/talvens.1 ${TALVENS_MAN_DIR}/talvens.1 COPYONLY)
endif()
string(REPLACE "talvens.1" "talvens-286.1" TALVENS_286_MAN_NAME ${TALVENS_MAN_NAME})
file(CREATE_LINK ${TALVENS_MAN_NAME} ${TALVENS_MAN_DIR}/${TALVENS_286_MAN_NAME} SYMBOLIC)
install(FILES ${TALVENS_MAN_DIR}/${TALVENS_MAN_NAME} ${TALVENS_MAN_DIR}/${TALVENS_286_MAN_NAME}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The README and the bundled example, without what trying the example leaves
# behind (the list it writes, spill files, a list being written).
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN "talvens.lst" EXCLUDE
  PATTERN "$talven$.*" EXCLUDE
  PATTERN ".talvens-*" EXCLUDE)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "talvens")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TALVENS maintainers <talvens@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "user list builder for FidoNet-style mail systems")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "TALVENS builds the user list of a FidoNet-style mail system: a sorted,\n"
  "60-column text file that pairs each person's name, surname first, with the\n"
  "network address where that person can be reached. Run from the nightly job,\n"
  "it gathers names from Squish message bases, directories of *.MSG files, a\n"
  "FidoNet nodelist, a hand-kept private list and the list of the previous run.\n"
  "talvens-286 is the same program in the memory of an 80286-class machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The programs link only the C and C++ runtime and zlib; dpkg-shlibdeps
# (dpkg-dev) finds the versions they need.
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_EXECUTABLE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, zlib1g")
endif()

include(CPack)
