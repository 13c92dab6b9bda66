# The project builds clean under these on g++, clang and mingw-w64.
function(selfpack_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
endfunction()
