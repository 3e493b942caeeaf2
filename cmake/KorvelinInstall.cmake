# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts on the system, and the two Debian packages CPack makes of it:
# korvelin-cli (the command-line program, no Qt) and korvelin (the window, which depends on it).

include(GNUInstallDirs)

set(KORVELIN_MAINTAINER "Korvelin developers <korvelin-dev@lists.korvelin.org>"
    CACHE STRING "The packages' maintainer, as Debian writes it: Name <address>")

# Manual pages and changelogs are installed compressed, as Debian keeps them.
function(korvelin_gzip source output)
  add_custom_command(OUTPUT "${output}" COMMAND gzip -9 -n -c "${source}" > "${output}" DEPENDS "${source}" VERBATIM)
endfunction()

set(korvelin_cli_manual "${PROJECT_BINARY_DIR}/korvelin-cli.1.gz")
set(korvelin_manual "${PROJECT_BINARY_DIR}/korvelin.1.gz")
set(korvelin_changelog "${PROJECT_BINARY_DIR}/changelog.gz")
korvelin_gzip("${PROJECT_SOURCE_DIR}/data/korvelin-cli.1" "${korvelin_cli_manual}")
korvelin_gzip("${PROJECT_SOURCE_DIR}/data/korvelin.1" "${korvelin_manual}")
korvelin_gzip("${PROJECT_SOURCE_DIR}/data/changelog" "${korvelin_changelog}")
add_custom_target(korvelin_compressed_docs ALL
                  DEPENDS "${korvelin_cli_manual}" "${korvelin_manual}" "${korvelin_changelog}")

# korvelin-cli
install(TARGETS korvelin-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT cli)
install(FILES "${korvelin_cli_manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT cli)
install(FILES "${PROJECT_SOURCE_DIR}/data/copyright" "${korvelin_changelog}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/korvelin-cli" COMPONENT cli)
install(FILES "${PROJECT_SOURCE_DIR}/data/korvelin-cli.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME korvelin-cli COMPONENT cli)

# korvelin
install(TARGETS korvelin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT gui)
install(FILES "${korvelin_manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT gui)
install(FILES "${PROJECT_SOURCE_DIR}/data/korvelin.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications"
        COMPONENT gui)
install(FILES "${PROJECT_SOURCE_DIR}/data/korvelin.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        COMPONENT gui)
install(FILES "${PROJECT_SOURCE_DIR}/data/korvelin.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages"
        COMPONENT gui)
install(FILES "${PROJECT_SOURCE_DIR}/data/copyright" "${korvelin_changelog}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/korvelin" COMPONENT gui)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KORVELIN_MAINTAINER}")
# Each package's synopsis is the first line of its own description below; CPack would otherwise put
# the project's description before both as one shared synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVELIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME korvelin-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
# The GOST algorithms come from an engine OpenSSL loads at run time, which shlibdeps cannot see.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libengine-gost-openssl")
# Its completion script is read by bash-completion; libc-l10n gives the system's reasons (strerror)
# in Russian under a Russian locale, as the rest of its lines.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "bash-completion, libc-l10n")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "command-line tool to sign, encrypt and check files with GOST algorithms\n\
korvelin-cli signs a file and encrypts it for one correspondent in one step\n\
(CMS with GOST R 34.11-94/2012, GOST R 34.10-2001/2012 and GOST 28147-89)\n\
and checks a received file: it decrypts it, verifies its signature and\n\
saves the signed ZIP archive beside it. It keeps the certificate stores\n\
the desktop program korvelin uses.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME korvelin)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
    "korvelin-cli (= ${PROJECT_VERSION}), fonts-liberation2, qt6-translations-l10n, shared-mime-info")
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "desktop program to sign, encrypt and check files with GOST algorithms\n\
Korvelin signs a file and encrypts it for one correspondent in one step\n\
(CMS with GOST R 34.11-94/2012, GOST R 34.10-2001/2012 and GOST 28147-89)\n\
and checks a received file: it decrypts it, verifies its signature, saves\n\
the signed ZIP archive beside it and shows the protocol page it holds.\n\
This package holds the desktop program; korvelin-cli does the same work\n\
for scripts.")
include(CPack)
