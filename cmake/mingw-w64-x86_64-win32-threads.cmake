# The Windows cross build with the win32 thread model, for the stub (see mingw-w64-x86_64.cmake).
set(SELFPACK_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
