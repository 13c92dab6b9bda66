# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix thread model by default:
# GoogleTest needs std::mutex, which the win32 model lacks. The stub takes the win32 model
# (mingw-w64-x86_64-win32-threads.cmake), which spares it winpthreads and the imports that
# come with it, thread suspension among them.
if(NOT SELFPACK_MINGW_THREADS)
  set(SELFPACK_MINGW_THREADS posix)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${SELFPACK_MINGW_THREADS})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${SELFPACK_MINGW_THREADS})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
