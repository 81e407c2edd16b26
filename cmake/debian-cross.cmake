# A toolchain file for Debian's cross compilers: builds for the Debian architecture
# VORAK_ARCH (arm64, armhf, i386, s390x) on any Debian machine that has g++-TRIPLET.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DVORAK_ARCH=armhf
#
# Libraries of that architecture are found where multiarch installs them
# (/usr/lib/TRIPLET, after `dpkg --add-architecture armhf`), their -dev packages in
# build-cross/sysroot/ARCH where scripts/cross-packages.sh unpacks them, and anything
# else in a prefix given by CMAKE_PREFIX_PATH (scripts/cross-check.sh puts a GoogleTest
# built for the architecture there). The package (make deb ARCH=armhf) is marked with the
# architecture, and its dependencies are found among that architecture's libraries.
set(VORAK_ARCH "${VORAK_ARCH}" CACHE STRING "The Debian architecture to build for")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORAK_ARCH)

# Debian architecture, GNU triplet of its compiler, multiarch directory, CMake processor.
set(vorak_cross_table
  "arm64 aarch64-linux-gnu aarch64-linux-gnu aarch64"
  "armhf arm-linux-gnueabihf arm-linux-gnueabihf armv7l"
  "i386 i686-linux-gnu i386-linux-gnu i686"
  "s390x s390x-linux-gnu s390x-linux-gnu s390x"
  "amd64 x86_64-linux-gnu x86_64-linux-gnu x86_64")
set(vorak_cross_found FALSE)
foreach(row IN LISTS vorak_cross_table)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 arch)
  if(arch STREQUAL VORAK_ARCH)
    list(GET row 1 VORAK_CROSS_TRIPLET)
    list(GET row 2 CMAKE_LIBRARY_ARCHITECTURE)
    list(GET row 3 CMAKE_SYSTEM_PROCESSOR)
    set(vorak_cross_found TRUE)
  endif()
endforeach()
if(NOT vorak_cross_found)
  message(FATAL_ERROR "VORAK_ARCH must be one of arm64, armhf, i386, s390x, amd64 (it is '${VORAK_ARCH}')")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VORAK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORAK_CROSS_TRIPLET}-g++)
get_filename_component(vorak_cross_sysroot "${CMAKE_CURRENT_LIST_DIR}/../build-cross/sysroot/${VORAK_ARCH}/usr" ABSOLUTE)
if(EXISTS "${vorak_cross_sysroot}")
  list(APPEND CMAKE_PREFIX_PATH "${vorak_cross_sysroot}")
endif()
