# Checks of the sources themselves, run as tests with SELFPACK_LINT (on in scripts/test.sh's
# main build): the native build checks the format of every tracked C++ file and the length of
# the commits' subjects, and runs clang-tidy (.clang-tidy) on each source it compiles; the
# Windows build and the fuzz build run clang-tidy on the sources only they compile, those of
# platform/ with the producer's Windows entry point, and those of fuzz/. Each reads its
# build's compile_commands.json.

option(SELFPACK_LINT "Add tests that check the sources' format and run clang-tidy on them" OFF)
if(NOT SELFPACK_LINT OR NOT SELFPACK_BUILD_TESTS)
  return()
endif()
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
find_program(SELFPACK_RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14 REQUIRED)
# clang-tidy's own parallel runs; the test reserves as many of CTest's slots.
set(SELFPACK_LINT_JOBS 8)

if(CMAKE_CROSSCOMPILING)
  # clang parses mingw-w64's code as that target's compiler does, with its C++ library.
  set(tidy_args -extra-arg=--target=x86_64-w64-mingw32 -extra-arg=-nostdinc++)
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(dir MATCHES "/c\\+\\+")
      list(APPEND tidy_args -extra-arg=-isystem${dir})
    endif()
  endforeach()
  set(tidy_sources "${PROJECT_SOURCE_DIR}/(platform/|tools/selfpack/entry_win32)")
elseif(SELFPACK_BUILD_FUZZERS)
  # The fuzz build (clang) checks only the fuzz targets; the main build checks the rest.
  set(tidy_args)
  set(tidy_sources "${PROJECT_SOURCE_DIR}/fuzz/")
else()
  set(tidy_args)
  set(tidy_sources "${PROJECT_SOURCE_DIR}/(framework|platform|archive|stub|tools|tests)/")

  find_program(SELFPACK_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
  find_program(SELFPACK_GIT git REQUIRED)
  add_test(NAME format
    COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${SELFPACK_CLANG_FORMAT} -DGIT=${SELFPACK_GIT} -DSOURCE=${PROJECT_SOURCE_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckFormat.cmake)
  # Commit subjects of 72 characters or fewer, in every commit after 6f6cb41 (its 73 landed
  # before the check ran on it; those before it passed).
  add_test(NAME commit_subjects
    COMMAND ${CMAKE_COMMAND} -DGIT=${SELFPACK_GIT} -DSOURCE=${PROJECT_SOURCE_DIR} -DSINCE=6f6cb41
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckCommits.cmake)
endif()

add_test(NAME clang_tidy
  COMMAND ${SELFPACK_RUN_CLANG_TIDY} -quiet -p ${CMAKE_BINARY_DIR} -j ${SELFPACK_LINT_JOBS} ${tidy_args} ${tidy_sources})
set_tests_properties(clang_tidy PROPERTIES PROCESSORS ${SELFPACK_LINT_JOBS})
