# Run by cpack once the packages are built (CPACK_POST_BUILD_SCRIPTS): a Debian package
# whose Depends came out empty would install on a system without the libraries its
# programs need, so it is removed and the build fails.
foreach(vorak_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT vorak_package MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb -f "${vorak_package}" Depends
    OUTPUT_VARIABLE vorak_depends OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE vorak_status)
  if(NOT vorak_status EQUAL 0 OR vorak_depends STREQUAL "")
    file(REMOVE "${vorak_package}")
    message(FATAL_ERROR "${vorak_package} would have no Depends: dpkg-shlibdeps (of the "
      "Debian package dpkg-dev) named no library that the programs link, so it was removed")
  endif()
endforeach()
