# cmake -DFIND=-DCMAKE_PREFIX_PATH=dir|-Dselfpack_DIR=dir -DTOOL=file -DWORK=dir -DGENERATOR=name
#       -DWINDOWS=ON|OFF -P CMakePackage.cmake: a small project that finds selfpack and adds
# packages with selfpack_add_package gets them at build time, and again whenever a file it
# packs changes or a file is added to a directory it packs.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/source/data/hello.txt "hello")
file(WRITE ${WORK}/source/data/docs/a.txt "a")
file(WRITE ${WORK}/source/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(user LANGUAGES NONE)
find_package(selfpack 1 REQUIRED)
selfpack_add_package(greetings TARGET linux OUTPUT out/greetings FILES hello.txt docs DIRECTORY data)
if(WINDOWS)
  selfpack_add_package(greetings_windows TARGET windows OUTPUT greetings.exe FILES data/hello.txt)
endif()
]=])

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

# Builds, then lists each package and expects the listing.
function(build_and_expect linux_listing windows_listing)
  run("the build" ${CMAKE_COMMAND} --build ${WORK}/build)
  set(packages "out/greetings=${linux_listing}")
  if(WINDOWS)
    list(APPEND packages "greetings.exe=${windows_listing}")
  endif()
  foreach(package IN LISTS packages)
    string(REGEX REPLACE "=.*" "" file "${package}")
    string(REGEX REPLACE "^[^=]*=" "" expected "${package}")
    execute_process(COMMAND ${TOOL} list ${WORK}/build/${file} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    string(REGEX REPLACE "[ \n]+" " " listing "${listing}")
    if(failed OR NOT listing STREQUAL expected)
      message(FATAL_ERROR "${file} lists\n  '${listing}'\nnot\n  '${expected}'")
    endif()
  endforeach()
endfunction()

run("the configuration" ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -G ${GENERATOR} ${FIND} -DWINDOWS=${WINDOWS})
build_and_expect(" 5 hello.txt 1 a.txt 2 entries, 6 bytes " " 5 hello.txt 1 entry, 5 bytes ")
file(WRITE ${WORK}/source/data/hello.txt "hello again")
build_and_expect(" 11 hello.txt 1 a.txt 2 entries, 12 bytes " " 11 hello.txt 1 entry, 11 bytes ")
file(WRITE ${WORK}/source/data/docs/b.txt "bb")
build_and_expect(" 11 hello.txt 1 a.txt 2 b.txt 3 entries, 14 bytes " " 11 hello.txt 1 entry, 11 bytes ")
