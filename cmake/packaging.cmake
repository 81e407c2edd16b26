# Installation and the Debian package.
#
# vorak and vorak-cmd go into one directory: with no COMSPEC in the environment, vorak
# runs the vorak-cmd that stands beside its own executable, wherever the two were put.
include(GNUInstallDirs)

install(TARGETS vorak vorak-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/vorak.1 man/vorak-cmd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cpack -G DEB` (or `make deb`) in the build directory builds vorak_VERSION_ARCH.deb
# there, holding the same files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VORAK maintainers <maintainers@users.noreply.c-seed-0785833f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prune a REVODER home BBS list to its starred lines")
set(CPACK_PACKAGE_DESCRIPTION
    "VORAK is run in the directory of the REVODER host program. It reads REVODER.CFG,
has its command interpreter (vorak-cmd) copy the home BBS list file to a backup,
shows a notice, and rewrites the list so that it keeps only the lines that begin
with an asterisk, plus the last line once more.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binaries link (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
