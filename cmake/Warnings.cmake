# The project builds clean under these on g++, clang and mingw-w64; SELFPACK_WERROR (on in
# scripts/test.sh's builds) makes any warning fail the build.
option(SELFPACK_WERROR "Treat the project's warnings as errors" OFF)

function(selfpack_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(SELFPACK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
