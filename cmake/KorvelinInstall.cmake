# What `cmake --install` puts on the system, and the Debian package CPack makes of it.

include(GNUInstallDirs)

install(TARGETS korvelin korvelin-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/data/korvelin.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/data/korvelin.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
# Manual pages are installed compressed, as Debian keeps them.
set(korvelin_manual "${PROJECT_BINARY_DIR}/korvelin-cli.1.gz")
add_custom_command(OUTPUT "${korvelin_manual}"
                   COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/data/korvelin-cli.1" > "${korvelin_manual}"
                   DEPENDS "${PROJECT_SOURCE_DIR}/data/korvelin-cli.1" VERBATIM)
add_custom_target(korvelin_manual ALL DEPENDS "${korvelin_manual}")
install(FILES "${korvelin_manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Korvelin developers <korvelin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign, encrypt and check files with the GOST algorithms")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvelin signs a file and encrypts it for one correspondent in one step (CMS; GOST R 34.11-94, \
GOST R 34.10-2001, GOST 28147-89) and checks a received file: decrypts it, verifies its signature, \
saves the signed ZIP archive beside it and shows the protocol page it holds. korvelin is the desktop \
program (Qt 6), korvelin-cli the same for scripts.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The GOST algorithms come from an engine OpenSSL loads at run time, which shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libengine-gost-openssl")
set(CPACK_STRIP_FILES ON)
include(CPack)
