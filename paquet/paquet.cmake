# The Debian packages: `cmake --build build --target package` makes, from one build,
# torvane_<version>_<arch>.deb, the server, and torvane-fenetre_<version>_<arch>.deb,
# the same server with the operator's window (not made by a build without the window,
# TORVANE_FENETRE=OFF). The server's program and its installation data go into
# /opt/torvane, the unit into the system's unit folder; the maintainer scripts beside
# this file create the torvane user, give it the folder and make the home's authority
# and a first certificate there. The settings, journals, error log, certificates and
# keys are never part of a package, so an upgrade never touches them. The window's
# package adds its program beside the server's and nothing else.
set(TORVANE_MAINTENEUR "Torvane developers <torvane@example.org>" CACHE STRING "maintainer named in the packages")
set(TORVANE_DOSSIER_PAQUET opt/torvane)

install(TARGETS torvane RUNTIME DESTINATION ${TORVANE_DOSSIER_PAQUET} COMPONENT serveur)
install(FILES data/debut_page1.dat data/suite_page1.dat data/fin_page.dat data/t_err.htm data/favicon.ico
              data/apple-touch-icon.png data/manifest.json data/icone-192.png data/icone-512.png
        DESTINATION ${TORVANE_DOSSIER_PAQUET} COMPONENT serveur)
install(PROGRAMS data/actions/eclairage_salon.bat data/actions/volets_fermer.bat
        DESTINATION ${TORVANE_DOSSIER_PAQUET}/actions COMPONENT serveur)
install(FILES data/torvane.service DESTINATION lib/systemd/system COMPONENT serveur)
# The certificate maker, out of /opt/torvane: the server serves the files of its folder
# by name.
install(PROGRAMS scripts/certificat.sh DESTINATION usr/lib/torvane COMPONENT serveur)

configure_file(paquet/changelog.in ${CMAKE_BINARY_DIR}/paquet/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/paquet/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/paquet/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/paquet/changelog
  COMMENT "compressing the packages' changelog")
add_custom_target(torvane_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/paquet/changelog.gz)
install(FILES paquet/copyright ${CMAKE_BINARY_DIR}/paquet/changelog.gz README.md
        DESTINATION usr/share/doc/torvane COMPONENT serveur)
install(FILES data/nginx/torvane.conf DESTINATION usr/share/doc/torvane/examples RENAME nginx-torvane.conf
        COMPONENT serveur)
install(FILES paquet/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME torvane COMPONENT serveur)

set(CPACK_COMPONENTS_ALL serveur)
if(TORVANE_FENETRE)
  install(TARGETS torvane-fenetre RUNTIME DESTINATION ${TORVANE_DOSSIER_PAQUET} COMPONENT fenetre)
  install(FILES paquet/copyright ${CMAKE_BINARY_DIR}/paquet/changelog.gz
          DESTINATION usr/share/doc/torvane-fenetre COMPONENT fenetre)
  install(FILES paquet/lintian-overrides-fenetre DESTINATION usr/share/lintian/overrides RENAME torvane-fenetre
          COMPONENT fenetre)
  list(APPEND CPACK_COMPONENTS_ALL fenetre)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_CONTACT ${TORVANE_MAINTENEUR})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TORVANE_MAINTENEUR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
# A cross build names the architecture it built for: CPack would name the machine's.
# Its shared-library dependencies come from the target root's package database
# (scripts/racine_arm64.sh gives it, through DPKG_ADMINDIR and DEB_HOST_ARCH).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  if(CMAKE_SYSROOT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${CMAKE_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
endif()

# The server: what it links, found by dpkg-shlibdeps (Qt Core, OpenSSL, the C and C++
# runtimes), and openssl and adduser for the installation.
set(CPACK_DEBIAN_SERVEUR_PACKAGE_NAME torvane)
set(CPACK_DEBIAN_SERVEUR_PACKAGE_DEPENDS "adduser, openssl")
set(CPACK_DEBIAN_SERVEUR_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/paquet/preinst ${CMAKE_SOURCE_DIR}/paquet/postinst ${CMAKE_SOURCE_DIR}/paquet/prerm
  ${CMAKE_SOURCE_DIR}/paquet/postrm)
string(CONCAT CPACK_DEBIAN_SERVEUR_DESCRIPTION
  "home-automation command server\n"
  "Torvane serves a command page to the browsers of the home network, usually\n"
  "phones. The page lists the command files of a folder and shows a one-time\n"
  "code; a right answer to the code launches the chosen command and writes it\n"
  "to the month's journals, which are served as a page too.\n"
  "\n"
  "The package runs the server at boot as its own user, without a window, from\n"
  "/opt/torvane, and makes the home's certificate authority and a first\n"
  "certificate it signs for the TLS port. It needs no display and no graphics\n"
  "library; torvane-fenetre adds the operator's window.")

# The window: the same server with the main window and the folder chooser, on Qt
# Widgets; the platform plugins open it on a display.
set(CPACK_DEBIAN_FENETRE_PACKAGE_NAME torvane-fenetre)
set(CPACK_DEBIAN_FENETRE_PACKAGE_DEPENDS "torvane (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FENETRE_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
string(CONCAT CPACK_DEBIAN_FENETRE_DESCRIPTION
  "home-automation command server, operator's window\n"
  "Torvane serves a command page to the browsers of the home network and launches\n"
  "the command files its users choose. This package adds\n"
  "/opt/torvane/torvane-fenetre: the same server with the operator's window, in\n"
  "which the site name, the port, the secret formula and the commands folder are\n"
  "set, for a desktop. The torvane package runs the windowless server at boot.")
# /opt itself is the system's: out of the packages' file lists.
set(CPACK_TORVANE_SANS_OPT ${CMAKE_SOURCE_DIR}/paquet/sans_opt.sh)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/paquet/sans_opt.cmake)
include(CPack)
