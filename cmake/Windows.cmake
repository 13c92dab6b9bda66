# The Windows stub, selfpack.exe and the Windows unit tests come from a second build of this
# tree with the mingw-w64 toolchain, run as part of the native build. Its stub and its
# producer are published beside the native ones in bin/, where the producers and the tests
# find them; its tests run under
# wine, in a wine prefix of the build's own.

set(SELFPACK_HAVE_WINDOWS OFF)
# Without the Windows build the tests are handed these empty, and skip its cases.
set(SELFPACK_WINDOWS_STUB "")
set(SELFPACK_WINDOWS_TOOL "")
set(SELFPACK_WINE_WORDS "")
if(NOT SELFPACK_WINDOWS)
  return()
endif()
find_program(SELFPACK_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT SELFPACK_MINGW_CXX)
  message(STATUS "x86_64-w64-mingw32-g++-posix not found: building without the Windows stub")
  return()
endif()
find_program(SELFPACK_WINE wine)
set(SELFPACK_HAVE_WINDOWS ON)
set(SELFPACK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Runs a Windows program quietly in the build's prefix; a list, as CMake's emulators are.
set(SELFPACK_WINE_COMMAND env WINEPREFIX=${SELFPACK_WINEPREFIX} WINEDEBUG=-all ${SELFPACK_WINE})
# The same joined by '|', to be handed over in one word.
string(REPLACE ";" "|" SELFPACK_WINE_WORDS "${SELFPACK_WINE_COMMAND}")
set(SELFPACK_WINDOWS_STUB ${CMAKE_BINARY_DIR}/bin/selfpack-stub-windows.exe)
set(SELFPACK_WINDOWS_TOOL ${CMAKE_BINARY_DIR}/bin/selfpack.exe)

include(ExternalProject)
ExternalProject_Add(windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows
  LIST_SEPARATOR |
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSELFPACK_BUILD_TESTS=${SELFPACK_BUILD_TESTS}
    -DSELFPACK_WERROR=${SELFPACK_WERROR}
    -DSELFPACK_LINT=${SELFPACK_LINT}
    -DCMAKE_CROSSCOMPILING_EMULATOR=${SELFPACK_WINE_WORDS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/windows/bin/selfpack-stub-windows.exe ${CMAKE_BINARY_DIR}/windows/bin/selfpack.exe)
ExternalProject_Add_Step(windows publish
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/windows/bin/selfpack-stub-windows.exe
          ${SELFPACK_WINDOWS_STUB}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/windows/bin/selfpack.exe ${SELFPACK_WINDOWS_TOOL}
  DEPENDEES build
  ALWAYS ON)
