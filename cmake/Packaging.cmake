# What an install adds to the producer and its stubs (tools/selfpack/CMakeLists.txt): the CMake
# package that find_package(selfpack) finds, the manual page and the bash completion.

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
