# Instrumentation for every target built after this point: the sanitizers named in
# SELFPACK_SANITIZERS, and libFuzzer's coverage when the fuzzers are built, so that the
# fuzzers steer by the code they test and not only by their own. Sanitizer runtimes cannot be
# linked statically, so stubs built this way link dynamically (see Stub.cmake).

set(SELFPACK_INSTRUMENTED OFF)
if(SELFPACK_SANITIZERS)
  add_compile_options(-fsanitize=${SELFPACK_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SELFPACK_SANITIZERS})
  set(SELFPACK_INSTRUMENTED ON)
endif()
if(SELFPACK_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzzers need clang (configure with CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(SELFPACK_INSTRUMENTED ON)
endif()
