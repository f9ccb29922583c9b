# Installation and the Debian package: the program goes to bin/, its manual page to
# share/man/man1/ (compressed, as Debian installs manual pages), the licence to
# share/doc/do2zo4/copyright, and `cpack -G DEB` in a build directory wraps them into
# do2zo4_<version>_<arch>.deb.
include(GNUInstallDirs)
include(ProcessorCount)

# Installing needs only what is installed: without this, installing and packaging would first
# build every test and benchmark, one job at a time under cpack.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(do2zo4_installed_targets do2zo4 do2zo4_manual)

install(TARGETS do2zo4 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(do2zo4_manual ${PROJECT_SOURCE_DIR}/docs/do2zo4.1)
find_program(DO2ZO4_GZIP gzip)
if(DO2ZO4_GZIP)
  # -n leaves name and time out of the header, so equal pages give equal packages.
  set(do2zo4_manual_gz ${CMAKE_CURRENT_BINARY_DIR}/man/do2zo4.1.gz)
  add_custom_command(
    OUTPUT ${do2zo4_manual_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${do2zo4_manual} ${CMAKE_CURRENT_BINARY_DIR}/man/do2zo4.1
    COMMAND ${DO2ZO4_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/man/do2zo4.1
    DEPENDS ${do2zo4_manual}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(do2zo4_manual ALL DEPENDS ${do2zo4_manual_gz})
  install(FILES ${do2zo4_manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  add_custom_target(do2zo4_manual)
  install(FILES ${do2zo4_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
# Values reach cpack as written here, quotes included.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME do2zo4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "do2zo4 maintainers")
set(CPACK_PACKAGE_CONTACT "do2zo4 maintainers <maintainers@do2zo4.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert per-day appointment files into one schedule file")
# Debian shows the long description as it stands, so its lines stay under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "do2zo4 converts every legacy appointment file (*.apt, 65 slots of 67 bytes)
in the current directory into one 4,357-byte record of the combined schedule
file ma.dat, appended behind the records already there, and deletes each day
file only once its record is safely on disk. It shows the converter's
full-screen banner and progress messages on the terminal, and runs unattended
when there is none.")
set(CPACK_STRIP_FILES ON)
# cpack builds what it installs, in parallel, before it installs.
ProcessorCount(do2zo4_jobs)
if(do2zo4_jobs EQUAL 0)
  set(do2zo4_jobs 2)
endif()
list(JOIN do2zo4_installed_targets " " do2zo4_target_list)
set(CPACK_INSTALL_COMMANDS "\"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --parallel \
${do2zo4_jobs} --target ${do2zo4_target_list}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The licence in Debian's machine-readable copyright format: its terms indented by one space,
# an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE do2zo4_licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT do2zo4_licence MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holder>\" before its terms")
endif()
set(do2zo4_copyright_holder ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" do2zo4_licence_terms)
string(REPLACE "\n\n" "\n.\n" do2zo4_licence_terms "${do2zo4_licence_terms}")
string(REPLACE "\n" "\n " do2zo4_licence_terms "${do2zo4_licence_terms}")
set(do2zo4_copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright)
file(CONFIGURE OUTPUT ${do2zo4_copyright} @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @CPACK_PACKAGE_CONTACT@

Files: *
Copyright: @do2zo4_copyright_holder@
License: Expat
 @do2zo4_licence_terms@
]])
install(FILES ${do2zo4_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
