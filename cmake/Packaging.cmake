# What an install adds to the producer and its stubs (tools/selfpack/CMakeLists.txt): the CMake
# package that find_package(selfpack) finds, the manual page, the bash and zsh completions,
# the documentation and the licence; and the packages cpack makes of it (a .deb natively, a zip
# in the Windows build).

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
  # Where Debian's zsh looks for the completions of packages.
  install(FILES tools/selfpack/_selfpack DESTINATION share/zsh/vendor-completions)
  # The licence as Debian's machine-readable copyright file, made from LICENSE: its holders'
  # line, then its text as the file's paragraph of the licence.
  file(READ LICENSE licence)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)\n\n(.*)$" holders "${licence}")
  set(holders "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n$" "" licence "${CMAKE_MATCH_2}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${CMAKE_BINARY_DIR}/copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: selfpack

Files: *
Copyright: ${holders}
License: Expat
 ${licence}
")
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION share/doc/selfpack)
else()
  install(FILES LICENSE DESTINATION .)
endif()
install(FILES doc/selfpack.md doc/format.md README.md DESTINATION share/doc/selfpack)

set(CPACK_PACKAGE_NAME selfpack)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-extracting data packages for Windows and Linux")
set(CPACK_PACKAGE_DESCRIPTION "selfpack packs files into one executable, a small extraction program
followed by the files, which writes them beside itself when started. It
makes packages for Windows and Linux, lists and checks them, and extracts
them without running them.")
# No address reaches the developers: .invalid says so (RFC 2606), in a well-formed contact.
set(CPACK_PACKAGE_CONTACT "selfpack developers <selfpack@users.invalid>")
# CPack writes no Multi-Arch field of its own, and writes a field's value as it is given: the
# field rides on the line of Section. Foreign: the tool serves any architecture's packages.
set(CPACK_DEBIAN_PACKAGE_SECTION "utils\nMulti-Arch: foreign")
# bash-completion loads the completion that the package installs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies the installed programs really have, as dpkg-shlibdeps finds them (none
# for the static build).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  # What Debian's rules ask of the files in a .deb beyond the install, done to the package's
  # own copy of them (cmake/DebianFiles.cmake).
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFiles.cmake)
  set(CPACK_SELFPACK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_SELFPACK_STRIP ${CMAKE_STRIP})
endif()
include(CPack)
