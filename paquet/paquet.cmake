# The Debian package: `cmake --build build --target package` makes
# torvane_<version>_amd64.deb. The program and its installation data go into
# /opt/torvane, the unit into the system's unit folder; the maintainer scripts beside
# this file create the torvane user, give it the folder and make a first self-signed
# certificate there. The settings, journals, error log, certificate and key are never
# part of the package, so an upgrade never touches them.
set(TORVANE_MAINTENEUR "Torvane developers <torvane@example.org>" CACHE STRING "maintainer named in the package")
set(TORVANE_DOSSIER_PAQUET opt/torvane)

install(TARGETS torvane RUNTIME DESTINATION ${TORVANE_DOSSIER_PAQUET})
install(FILES data/debut_page1.dat data/suite_page1.dat data/fin_page.dat data/t_err.htm data/favicon.ico
              data/apple-touch-icon.png data/manifest.json data/icone-192.png data/icone-512.png
        DESTINATION ${TORVANE_DOSSIER_PAQUET})
install(PROGRAMS data/actions/eclairage_salon.bat data/actions/volets_fermer.bat
        DESTINATION ${TORVANE_DOSSIER_PAQUET}/actions)
install(FILES data/torvane.service DESTINATION lib/systemd/system)
# The certificate maker, out of /opt/torvane: the server serves the files of its folder
# by name.
install(PROGRAMS scripts/certificat.sh DESTINATION usr/lib/torvane)

configure_file(paquet/changelog.in ${CMAKE_BINARY_DIR}/paquet/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/paquet/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/paquet/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/paquet/changelog
  COMMENT "compressing the package's changelog")
add_custom_target(torvane_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/paquet/changelog.gz)
install(FILES paquet/copyright ${CMAKE_BINARY_DIR}/paquet/changelog.gz README.md
        DESTINATION usr/share/doc/torvane)
install(FILES data/nginx/torvane.conf DESTINATION usr/share/doc/torvane/examples RENAME nginx-torvane.conf)
install(FILES paquet/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME torvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_CONTACT ${TORVANE_MAINTENEUR})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TORVANE_MAINTENEUR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home-automation command server with an operator window")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Torvane serves a command page to the browsers of the home network, usually\n"
  "phones. The page lists the command files of a folder and shows a one-time\n"
  "code; a right answer to the code launches the chosen command and writes it\n"
  "to the month's journals, which are served as a page too.\n"
  "\n"
  "The package runs the server at boot as its own user, without a window, from\n"
  "/opt/torvane, and makes it a first self-signed certificate for its TLS port.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# openssl makes the first certificate when the package is installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, openssl")
# The platform plugins are needed only to open the main window on a display.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/paquet/postinst ${CMAKE_SOURCE_DIR}/paquet/prerm ${CMAKE_SOURCE_DIR}/paquet/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
include(CPack)
