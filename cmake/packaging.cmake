# Where `cmake --install` puts Lidwarden, and the Debian package CPack makes from that.
#   Linux:   the GNU folders (bin, share/man, share/applications, share/icons, share/doc)
#            and the systemd user units in lib/systemd/user.
#   Windows: one flat program folder, as the installer and the zip ship it.
include(GNUInstallDirs)
# Installing (and cpack) takes what scripts/package built, rather than building every
# target first, the test suite among them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(LW_DOC_FILES README.md LICENSE CHANGELOG.md SECURITY.md CONTRIBUTING.md ARCHITECTURE.md)
file(GLOB LW_USER_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)

if(WIN32)
  install(TARGETS lidwarden-app lidwarden RUNTIME DESTINATION .)
  foreach(doc ${LW_DOC_FILES})
    install(FILES ${CMAKE_SOURCE_DIR}/${doc} DESTINATION .)
  endforeach()
  # The README's links point into docs\.
  install(FILES ${LW_USER_DOCS} DESTINATION docs)
  # The installer script reads the one version from here.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.nsh.in ${CMAKE_BINARY_DIR}/packaging/version.nsh @ONLY)
  return()
endif()

install(TARGETS lidwarden-app lidwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(LW_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${LW_PKG_OUT})

# The icon of the desktop entry, drawn by the same code that draws the notification icon.
add_executable(lidwarden-icon-png ${CMAKE_SOURCE_DIR}/packaging/icon_png.cpp)
target_link_libraries(lidwarden-icon-png PRIVATE lw_core)
set_target_properties(lidwarden-icon-png PROPERTIES LW_WITHOUT_SERVICES ON)
add_custom_command(OUTPUT ${LW_PKG_OUT}/lidwarden.png
                   COMMAND lidwarden-icon-png ${LW_PKG_OUT}/lidwarden.png
                   DEPENDS lidwarden-icon-png VERBATIM)
set(LW_PKG_FILES ${LW_PKG_OUT}/lidwarden.png)
install(FILES ${LW_PKG_OUT}/lidwarden.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lidwarden.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The watchdog's units, for `systemctl --user enable --now lidwarden-watchdog.timer`. The
# service names the program where it is installed, so it is written at install time, when
# the prefix is known (/usr in the Debian package, /usr/local by default).
install(CODE "set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
configure_file(\"${CMAKE_SOURCE_DIR}/packaging/linux/lidwarden-watchdog.service.in\"
               \"${LW_PKG_OUT}/installed/lidwarden-watchdog.service\" @ONLY)")
install(FILES ${LW_PKG_OUT}/installed/lidwarden-watchdog.service
              ${CMAKE_SOURCE_DIR}/packaging/linux/lidwarden-watchdog.timer
        DESTINATION lib/systemd/user)

# Manual pages from the programs' own --help and --version, compressed as Debian wants.
find_program(LW_HELP2MAN help2man)
find_program(LW_GZIP gzip)
if(LW_HELP2MAN AND LW_GZIP)
  foreach(entry "lidwarden|drive the Lidwarden tray app, serve MCP to agents and install agent hooks"
                "lidwarden-app|keep the laptop awake while AI coding agents work")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    add_custom_command(OUTPUT ${LW_PKG_OUT}/${program}.1.gz
                       COMMAND ${LW_HELP2MAN} --no-info --section=1 --source=Lidwarden
                               "--name=${summary}" --output=${LW_PKG_OUT}/${program}.1 $<TARGET_FILE:${program}>
                       COMMAND ${LW_GZIP} -9nf ${LW_PKG_OUT}/${program}.1
                       DEPENDS ${program} VERBATIM)
    list(APPEND LW_PKG_FILES ${LW_PKG_OUT}/${program}.1.gz)
    install(FILES ${LW_PKG_OUT}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "help2man or gzip not found: no manual pages (scripts/setup --tests installs help2man)")
endif()

# The documents, with the copyright file and the changelog in Debian's form. CHANGELOG.md
# is compressed as Debian's policy asks of a changelog of that size.
string(TIMESTAMP LW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.Debian.in ${LW_PKG_OUT}/changelog @ONLY)
add_custom_command(OUTPUT ${LW_PKG_OUT}/changelog.gz ${LW_PKG_OUT}/CHANGELOG.md.gz
                   COMMAND ${LW_GZIP} -9nc ${LW_PKG_OUT}/changelog > ${LW_PKG_OUT}/changelog.gz
                   COMMAND ${LW_GZIP} -9nc ${CMAKE_SOURCE_DIR}/CHANGELOG.md > ${LW_PKG_OUT}/CHANGELOG.md.gz
                   DEPENDS ${LW_PKG_OUT}/changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
list(APPEND LW_PKG_FILES ${LW_PKG_OUT}/changelog.gz ${LW_PKG_OUT}/CHANGELOG.md.gz)
add_custom_target(lidwarden-package-files ALL DEPENDS ${LW_PKG_FILES})
install(FILES ${LW_PKG_OUT}/changelog.gz ${LW_PKG_OUT}/CHANGELOG.md.gz
              ${CMAKE_SOURCE_DIR}/packaging/linux/copyright ${CMAKE_SOURCE_DIR}/packaging/linux/README.Debian
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(doc ${LW_DOC_FILES})
  if(NOT doc STREQUAL "CHANGELOG.md" AND NOT doc STREQUAL "LICENSE")
    install(FILES ${CMAKE_SOURCE_DIR}/${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()
install(FILES ${LW_USER_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The one exception lintian is told about: the companion tool is linked statically on
# purpose, as agents start it at every step they take (see CMakeLists.txt).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lidwarden.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lidwarden)

# The Debian package: cpack -G DEB in the build folder (scripts/package does it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lidwarden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lidwarden developers")
set(CPACK_PACKAGE_CONTACT "Lidwarden developers <dev@lidwarden.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time (phone control, its sealing), so dpkg-shlibdeps can't see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libssl3")
# A keyring for the phone keys; without one they are sealed with a key file of their own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the laptop awake while AI coding agents work")
# CPack puts the summary first and indents these lines as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lidwarden is a tray application that keeps a laptop awake, also with the lid
closed, while AI coding agents (Claude Code, Codex, Gemini CLI and others) or
apps you chose are working, and lets it sleep once the work has stopped. It
holds a logind inhibitor lock while it keeps the laptop awake, slows or pauses
other apps while the lid is shut, and puts everything it changed back.

The companion tool lidwarden drives the app from a terminal or an agent, serves
MCP on standard input and output, and installs the agents' hooks.")
include(CPack)
