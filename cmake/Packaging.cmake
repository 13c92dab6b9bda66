# What an install adds to the producer and its stubs (tools/selfpack/CMakeLists.txt): the CMake
# package that find_package(selfpack) finds, the manual page and the bash completion; and the
# packages cpack makes of it (a .deb natively, a zip in the Windows build).

include(CMakePackageConfigHelpers)

# The CMake package, in the prefix and in the build tree (selfpack_DIR=build, no install).
# Each finds the tool and the stubs relative to its own place.
set(SELFPACK_CONFIG_ROOT ../../..)
set(SELFPACK_CONFIG_TOOL bin/selfpack${CMAKE_EXECUTABLE_SUFFIX})
set(SELFPACK_CONFIG_STUB_DIR lib/selfpack)
configure_file(cmake/selfpack-config.cmake.in ${CMAKE_BINARY_DIR}/install-config/selfpack-config.cmake @ONLY)
set(SELFPACK_CONFIG_ROOT .)
set(SELFPACK_CONFIG_STUB_DIR bin)
configure_file(cmake/selfpack-config.cmake.in ${CMAKE_BINARY_DIR}/selfpack-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/selfpack-config-version.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/install-config/selfpack-config.cmake ${CMAKE_BINARY_DIR}/selfpack-config-version.cmake
  DESTINATION lib/cmake/selfpack)

if(NOT WIN32)
  install(FILES doc/selfpack.1 DESTINATION share/man/man1)
  install(FILES tools/selfpack/selfpack.bash RENAME selfpack DESTINATION share/bash-completion/completions)
endif()
install(FILES doc/selfpack.md doc/format.md DESTINATION share/doc/selfpack)

set(CPACK_PACKAGE_NAME selfpack)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-extracting data packages for Windows and Linux")
set(CPACK_PACKAGE_DESCRIPTION "selfpack packs files into one executable, a small extraction program
followed by the files, which writes them beside itself when started. It makes
packages for Windows and Linux, lists and checks them, and extracts them without
running them.")
set(CPACK_PACKAGE_CONTACT "selfpack developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies the installed programs really have, as dpkg-shlibdeps finds them (none
# for the static build).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
