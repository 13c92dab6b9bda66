# cmake -DFIND=-DCMAKE_PREFIX_PATH=dir|-Dselfpack_DIR=dir -DTOOL=file -DWORK=dir -DREADME=file
#       -DGENERATORS=name|name... -DWINDOWS=ON|OFF -P CMakePackage.cmake: projects of a user's
# that make packages with selfpack_add_package.
# - The README's own example, word for word, with each generator: built, built again with
#   nothing to do, made again when a file it packs changes or a file is added to a
#   directory it packs, or deep in a folder of it (its tree), and installed, where the
#   package runs and writes the tree.
# - A project that finds selfpack in one subdirectory and makes packages in a sibling, of
#   the program it builds ($<TARGET_FILE:app>) and of a file that a command of the build
#   makes, with the options of create; and one whose input is missing, which is refused at
#   configure time.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" generators "${GENERATORS}")
list(GET generators 0 generator)
get_filename_component(stub_dir ${TOOL} DIRECTORY)
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

# The entries' names of a package, and its target and whether it holds an integrity record.
function(entries package)
  run("selfpack list --json ${package}" ${TOOL} list --json ${package})
  string(JSON count GET "${out}" count)
  set(names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${out}" entries ${i} name)
      list(APPEND names ${name})
    endforeach()
  endif()
  string(JSON target GET "${out}" target)
  string(JSON integrity GET "${out}" integrity present)
  set(names "${names}" PARENT_SCOPE)
  set(target ${target} PARENT_SCOPE)
  set(integrity ${integrity} PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  '${actual}'\nnot\n  '${expected}'")
  endif()
endfunction()

# Builds, and expects the package made again (or not), with these entries.
function(build_and_expect build made expected)
  run("the build" ${CMAKE_COMMAND} --build ${build})
  if(made AND NOT out MATCHES "Making the package")
    message(FATAL_ERROR "the build made no package:\n${out}")
  elseif(NOT made AND out MATCHES "Making the package")
    message(FATAL_ERROR "a build with nothing changed did something:\n${out}")
  endif()
  entries(${build}/greetings)
  expect("greetings holds" "${names}" "${expected}")
endfunction()

file(READ ${README} readme)
if(NOT readme MATCHES "\n```cmake\n([^`]*)```")
  message(FATAL_ERROR "no CMake example in ${README}")
endif()
set(example "${CMAKE_MATCH_1}")
foreach(generator IN LISTS generators)
  string(MAKE_C_IDENTIFIER ${generator} id)
  set(source ${WORK}/readme-${id})
  set(build ${source}/build)
  file(WRITE ${source}/data/hello.txt "hello")
  file(WRITE ${source}/data/docs/a.txt "a")
  file(WRITE ${source}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)\nproject(user LANGUAGES NONE)\n${example}")
  run("the configuration of the README's example (${generator})"
      ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${generator} ${FIND})
  build_and_expect(${build} ON "hello.txt;a.txt")
  build_and_expect(${build} OFF "hello.txt;a.txt")
  file(WRITE ${source}/data/hello.txt "hello again")
  build_and_expect(${build} ON "hello.txt;a.txt")
  run("selfpack list" ${TOOL} list ${build}/greetings)
  expect("the changed greetings lists" "${out}" "        11  hello.txt\n         1  a.txt\n2 entries, 12 bytes\n")
  file(WRITE ${source}/data/docs/b.txt "bb")
  build_and_expect(${build} ON "hello.txt;a.txt;b.txt")
  build_and_expect(${build} OFF "hello.txt;a.txt;b.txt")

  # A folder in a directory given is its tree, a file added deep in it a change.
  file(WRITE ${source}/data/docs/sub/deep/c.txt "c")
  build_and_expect(${build} ON "hello.txt;a.txt;b.txt;sub/;sub/deep/;sub/deep/c.txt")
  build_and_expect(${build} OFF "hello.txt;a.txt;b.txt;sub/;sub/deep/;sub/deep/c.txt")
  run("the installation" ${CMAKE_COMMAND} --install ${build} --prefix ${source}/prefix)
  run("the installed package" ${source}/prefix/bin/greetings)
  file(READ ${source}/prefix/bin/hello.txt hello)
  expect("the installed package wrote" "${hello}" "hello again")
  file(READ ${source}/prefix/bin/sub/deep/c.txt deep)
  expect("the installed package wrote in its tree" "${deep}" "c")
endforeach()

# One folder finds, a sibling packs.
set(source ${WORK}/downstream)
file(WRITE ${source}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(downstream LANGUAGES CXX)
add_subdirectory(found)
add_subdirectory(packs)
]=])
file(WRITE ${source}/found/CMakeLists.txt "find_package(selfpack 1 REQUIRED)\n")
file(WRITE ${source}/packs/app.cpp "int main() { return 0; }\n")
file(WRITE ${source}/packs/notes/keep.txt "keep")
file(WRITE ${source}/packs/notes/skip.tmp "skip")
file(WRITE ${source}/elsewhere.txt "linked")
file(CREATE_LINK ../../elsewhere.txt ${source}/packs/notes/link.txt SYMBOLIC)
file(WRITE ${source}/packs/CMakeLists.txt [=[
add_executable(app app.cpp)
# The stub given, and no target: the stub's. The command that makes made.txt comes after.
selfpack_add_package(app_package STUB ${STUB} OUTPUT app.run NO_INTEGRITY DEREFERENCE
  FILES $<TARGET_FILE:app> ${CMAKE_CURRENT_BINARY_DIR}/made.txt notes EXCLUDE *.tmp)
add_custom_command(OUTPUT made.txt COMMAND ${CMAKE_COMMAND} -E touch made.txt)
get_target_property(package app_package SELFPACK_PACKAGE)
file(WRITE ${CMAKE_BINARY_DIR}/package-path.txt "${package}")
if(WINDOWS)
  selfpack_add_package(greetings_windows TARGET windows OUTPUT greetings.exe FILES ../elsewhere.txt)
endif()
]=])
run("the configuration of the downstream project" ${CMAKE_COMMAND} -S ${source} -B ${source}/build -G ${generator}
    ${FIND} -DSTUB=${stub_dir}/selfpack-stub-linux -DWINDOWS=${WINDOWS})
run("the build of the downstream project" ${CMAKE_COMMAND} --build ${source}/build)
file(READ ${source}/build/package-path.txt package)
expect("SELFPACK_PACKAGE" "${package}" "${source}/build/packs/app.run")
entries(${package})
expect("app.run holds" "${names}" "app;made.txt;keep.txt;link.txt")
expect("app.run's target" "${target}" "linux")
expect("app.run has an integrity record" "${integrity}" "OFF")
if(WINDOWS)
  entries(${source}/build/packs/greetings.exe)
  expect("greetings.exe holds" "${names}" "elsewhere.txt")
  expect("greetings.exe's target" "${target}" "windows")
endif()

# An input that nothing makes, told by the configuration.
set(source ${WORK}/missing)
file(WRITE ${source}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(missing LANGUAGES NONE)
find_package(selfpack 1 REQUIRED)
selfpack_add_package(lost TARGET linux OUTPUT lost FILES absent.txt)
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${source}/build -G ${generator} ${FIND}
  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
if(NOT failed OR NOT errors MATCHES "selfpack_add_package\\(lost\\): no file [^ ]*/absent.txt, and the build does not make it")
  message(FATAL_ERROR "a missing input was not refused at configure time:\n${errors}")
endif()
