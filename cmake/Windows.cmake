# The Windows stub, selfpack.exe and the Windows unit tests come from builds of this tree with
# the mingw-w64 toolchain, run as part of the native build: the stub and the producer from one
# with the win32 thread model (windows-stub/), which keeps them small and free of winpthreads,
# the unit tests from one with the posix model that GoogleTest needs (windows-tests/). The
# stub and the producer are published beside the native ones in bin/, where the producers and
# the tests find them; the tests run under wine, in a wine prefix of the build's own. The
# Windows build is handed the Linux stub to install beside its own, so that its zip holds both.

set(SELFPACK_HAVE_WINDOWS OFF)
# Without the Windows build the tests are handed these empty, and skip its cases.
set(SELFPACK_WINDOWS_STUB "")
set(SELFPACK_WINDOWS_TOOL "")
set(SELFPACK_WINE_WORDS "")
if(NOT SELFPACK_WINDOWS)
  return()
endif()
find_program(SELFPACK_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(SELFPACK_MINGW_WIN32_CXX x86_64-w64-mingw32-g++-win32)
if(NOT SELFPACK_MINGW_CXX OR NOT SELFPACK_MINGW_WIN32_CXX)
  message(STATUS "x86_64-w64-mingw32-g++-posix or -win32 not found: building without the Windows stub")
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
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows-stub
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64-win32-threads.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSELFPACK_BUILD_TESTS=OFF
    -DSELFPACK_WERROR=${SELFPACK_WERROR}
    -DSELFPACK_LINUX_STUB=$<TARGET_FILE:${SELFPACK_STUB_NAME}>
  DEPENDS ${SELFPACK_STUB_NAME}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/windows-stub/bin/selfpack-stub-windows.exe
    ${CMAKE_BINARY_DIR}/windows-stub/bin/selfpack.exe)
if(SELFPACK_BUILD_TESTS)
  ExternalProject_Add(windows-tests
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows-tests
    LIST_SEPARATOR |
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DSELFPACK_BUILD_TESTS=ON
      -DSELFPACK_WERROR=${SELFPACK_WERROR}
      -DSELFPACK_LINT=${SELFPACK_LINT}
      -DCMAKE_CROSSCOMPILING_EMULATOR=${SELFPACK_WINE_WORDS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endif()
ExternalProject_Add_Step(windows publish
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/windows-stub/bin/selfpack-stub-windows.exe
          ${SELFPACK_WINDOWS_STUB}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/windows-stub/bin/selfpack.exe ${SELFPACK_WINDOWS_TOOL}
  DEPENDEES build
  ALWAYS ON)
