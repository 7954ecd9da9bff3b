# Installing, and the Debian package that scripts/package makes with CPack from the normal build.
#
# The install tree is what the package puts under /usr: the programs in bin/, the USB library in
# the package's private lib/<multiarch>/kamet/ (found through the programs' $ORIGIN-relative run
# path, so a tree unpacked anywhere runs as it is; being private, it needs no ldconfig), the
# supplied data in share/kamet/, from which an installed program fills the user's own folder on
# its first start.

# The maker's addresses come from the shell's version settings; a build without the windowed
# monitor still packages the tools.
if(NOT DEFINED KAMET_WEB_URL)
  set(KAMET_WEB_URL "www.example.org/kamet")
endif()
if(NOT DEFINED KAMET_MAIL)
  set(KAMET_MAIL "kamet@example.org")
endif()
set(KAMET_APP_ID "org.example.kamet" CACHE STRING "Desktop and AppStream id of the monitor")
set(KAMET_MAINTAINER "Kamet developers <${KAMET_MAIL}>" CACHE STRING "Package maintainer")
set(KAMET_SCREENSHOT_URL "https://${KAMET_WEB_URL}/docs/kamet200-board.png"
    CACHE STRING "The README's screenshot as the software centres fetch it")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(kamet_private_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE}/kamet)
else()
  set(kamet_private_libdir lib/kamet)
endif()
set(kamet_linux ${CMAKE_SOURCE_DIR}/resources/linux)
set(kamet_pkg ${CMAKE_BINARY_DIR}/packaging)

foreach(t kamet200 kamet-cli kamet-sim)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${kamet_private_libdir}")
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(TARGETS kamet202 LIBRARY DESTINATION ${kamet_private_libdir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/system DESTINATION share/kamet)

if(TARGET kamet200)
  install(FILES ${kamet_linux}/${KAMET_APP_ID}.desktop DESTINATION share/applications)
  install(FILES ${kamet_linux}/${KAMET_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
  string(TIMESTAMP KAMET_RELEASE_DATE "%Y-%m-%d" UTC)
  configure_file(${kamet_linux}/${KAMET_APP_ID}.metainfo.xml.in
                 ${kamet_pkg}/${KAMET_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${kamet_pkg}/${KAMET_APP_ID}.metainfo.xml DESTINATION share/metainfo)
endif()
install(FILES ${kamet_linux}/kamet-cli.bash-completion DESTINATION share/bash-completion/completions
        RENAME kamet-cli)

# Man pages. kamet-cli's and kamet-sim's take their option lists from the programs' own --help,
# run at build time; a sanitizer build skips them (its programs would report the Qt allocations
# still held at exit).
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(kamet_man_pages)
  foreach(t kamet-cli kamet-sim)
    set(page ${kamet_pkg}/man/${t}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${t}> -DNAME=${t}
              -DVERSION=${PROJECT_VERSION} -DTEMPLATE=${kamet_linux}/man/${t}.1.in -DOUT=${page}
              -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
      DEPENDS ${t} ${kamet_linux}/man/${t}.1.in ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
      COMMENT "Man page of ${t} from its --help"
      VERBATIM)
    list(APPEND kamet_man_pages ${page})
  endforeach()
  add_custom_command(
    OUTPUT ${kamet_pkg}/man/kamet200.1.gz
    COMMAND gzip -9nc ${kamet_linux}/man/kamet200.1 > ${kamet_pkg}/man/kamet200.1.gz
    DEPENDS ${kamet_linux}/man/kamet200.1
    VERBATIM)
  list(APPEND kamet_man_pages ${kamet_pkg}/man/kamet200.1.gz)
  add_custom_target(kamet_man_pages ALL DEPENDS ${kamet_man_pages})
  install(FILES ${kamet_man_pages} DESTINATION share/man/man1)
endif()

# The package's changelog and copyright, as Debian's policy wants them in its doc folder.
string(TIMESTAMP KAMET_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${kamet_linux}/changelog.in ${kamet_pkg}/doc/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${kamet_pkg}/doc/changelog)
install(FILES ${kamet_pkg}/doc/changelog.gz ${kamet_linux}/copyright DESTINATION share/doc/kamet)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kamet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KAMET_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${KAMET_WEB_URL}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies come from the binaries (dpkg-shlibdeps), never from a list kept by hand; the
# private USB library is looked up in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# Qt loads plugins at run time, which no binary names, so dpkg-shlibdeps cannot see them: the
# SVG icon engine and image plugin draw every icon of the monitor; Wayland sessions want the
# Wayland platform plugin (X11's comes with Qt's GUI library).
# The standard dialogs speak Russian with Qt's own translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for a car's engine and A/T ECU (Kamet adapter)")
# The extended description (CPack puts the summary above it); "." separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Kamet monitor talks to a car's engine ECU and automatic-transmission
ECU through the Kamet diagnostic adapter on a serial port or on USB. It
identifies the adapter and the ECU, streams the ECU's parameters onto a
board of gauges and a chart, records CSV data logs, reads and clears fault
codes, runs active tests and records the link traffic for error reports.
The user interface is Russian. The port DEMO simulates an adapter and a car.
.
The package holds the windowed monitor kamet200, kamet-cli (the same engine
without windows), the simulator kamet-sim and the USB library kamet202.
Settings, schemes and logs are kept in ~/.local/share/kamet.
.
Serial access: the adapter's serial device (/dev/ttyUSB0, /dev/ttyS0, ...)
belongs to the group dialout. Join it with: sudo adduser YOUR_NAME dialout,
then log in again.")
include(CPack)
