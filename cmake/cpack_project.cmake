# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE), whoever calls it
# (`make deb`, `cpack` in the build directory, the package test).
#
# The package is reproducible: every time in it (the files, the archives, the ar members)
# is SOURCE_DATE_EPOCH, which CPack honours. Where the caller has not set it, it is the
# time of the last commit of the source, or, outside a git checkout, the date of the
# changelog's newest entry: two builds of the same source give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_VORAK_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE vorak_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE vorak_git_status ERROR_QUIET)
  if(NOT vorak_git_status EQUAL 0 OR NOT vorak_epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_VORAK_SOURCE_DIR}/changelog" vorak_signature REGEX "^ -- .*>  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" vorak_date "${vorak_signature}")
    execute_process(COMMAND date -u -d "${vorak_date}" +%s
      OUTPUT_VARIABLE vorak_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(vorak_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${vorak_epoch}")
  else()
    message(WARNING "no time for SOURCE_DATE_EPOCH (neither git nor the changelog's date): "
      "the package will hold the times of this build")
  endif()
endif()

# A cross build's package: dpkg-shlibdeps reads the programs with the tools of their
# architecture and finds their libraries among that architecture's (multiarch).
if(CPACK_VORAK_DEB_HOST_ARCH)
  set(ENV{DEB_HOST_ARCH} "${CPACK_VORAK_DEB_HOST_ARCH}")
endif()

# Debian's package takes its Depends from the libraries the programs link, found by
# dpkg-shlibdeps; without it CPack would build a package that depends on nothing.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(vorak_tool dpkg-shlibdeps:dpkg-dev file:file)
    string(REPLACE ":" ";" vorak_tool "${vorak_tool}")
    list(GET vorak_tool 0 vorak_program)
    list(GET vorak_tool 1 vorak_package)
    find_program(vorak_found_${vorak_program} ${vorak_program})
    if(NOT vorak_found_${vorak_program})
      message(FATAL_ERROR "the Debian package needs ${vorak_program}, which is not on the "
        "PATH: install the Debian package ${vorak_package} (`make deb` installs what is "
        "missing)")
    endif()
  endforeach()
endif()
