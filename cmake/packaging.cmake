# Installation, its removal, and the Debian package.
#
# vorak and vorak-cmd go into one directory: with no COMSPEC in the environment, vorak
# runs the vorak-cmd that stands beside its own executable, wherever the two were put.
# `cmake --install BUILD --strip` installs them without their debug information, as the
# package holds them; `cmake --build BUILD --target uninstall` removes what the last
# install put there (install_manifest.txt).
include(GNUInstallDirs)

install(TARGETS vorak vorak-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -D MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
    -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing the files of the last install"
  VERBATIM)

# The manual pages and the changelog are installed compressed, as Debian keeps them:
# gzip -9n, without a name or a time in the header, so that the same source always
# gives the same bytes.
set(vorak_doc_build ${PROJECT_BINARY_DIR}/doc)
set(vorak_compressed)
foreach(source man/vorak.1 man/vorak-cmd.1 changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${vorak_doc_build}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vorak_doc_build}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${vorak_doc_build}/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND vorak_compressed ${vorak_doc_build}/${name}.gz)
endforeach()
add_custom_target(vorak_docs ALL DEPENDS ${vorak_compressed})
install(FILES ${vorak_doc_build}/vorak.1.gz ${vorak_doc_build}/vorak-cmd.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file, in Debian's machine-readable form, made from LICENSE: its
# copyright line (vorak_copyright, read in CMakeLists.txt), then the permission text,
# each line indented and each empty line a lone ".".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(copyright_notice ${vorak_copyright})
set(license_text)
set(license_begun FALSE)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) ")
    set(license_begun TRUE)
  elseif(license_begun)
    if(line STREQUAL "")
      string(APPEND license_text " .\n")
    else()
      string(APPEND license_text " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
file(WRITE ${vorak_doc_build}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vorak

Files: *
Copyright: ${copyright_notice}
License: Expat
${license_text}")
install(FILES ${vorak_doc_build}/copyright ${vorak_doc_build}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cpack -G DEB` (or `make deb`) in the build directory builds vorak_VERSION_ARCH.deb
# there, holding the same files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VORAK maintainers <maintainers@users.noreply.c-seed-0785833f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prune a REVODER home BBS list to its starred lines")
# The long description, each line within 80 columns as Debian's policy asks.
set(CPACK_PACKAGE_DESCRIPTION
    "VORAK is run in the directory of the REVODER host program. It reads
REVODER.CFG, has its command interpreter (vorak-cmd) copy the home BBS list
file to a backup, shows a notice, and rewrites the list so that it keeps only
the lines that begin with an asterisk, plus the last line once more.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binaries link (dpkg-shlibdeps, from dpkg-dev); a package
# without them is refused (cmake/check_package.cmake).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The times of SOURCE_DATE_EPOCH and the check for the tools, at cpack time.
set(CPACK_VORAK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/check_package.cmake)
# A cross build (cmake/debian-cross.cmake, make deb ARCH=armhf) packages for its own
# architecture: dpkg-shlibdeps then reads the binaries with that architecture's objdump
# and finds their libraries where multiarch installs that architecture's (libc6:armhf).
if(VORAK_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORAK_ARCH})
  set(CPACK_VORAK_DEB_HOST_ARCH ${VORAK_ARCH})
endif()
include(CPack)
