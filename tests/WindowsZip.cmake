# cmake -DBUILD=dir -DWORK=dir -DVERSION=x.y.z -DWINE=word|word... -P WindowsZip.cmake: cpack
# makes a zip of the Windows build, with the licence and the documentation; unpacked into a
# folder of its own, its selfpack.exe runs there (under wine) and makes packages for both
# targets with the stubs it carries, and the Windows package runs.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" wine "${WINE}")
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

run("cpack" cpack -G ZIP -B ${WORK} --config ${BUILD}/CPackConfig.cmake)
file(GLOB zip ${WORK}/*.zip)
file(MAKE_DIRECTORY "${WORK}/unpacked here")
run("unpacking" ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY "${WORK}/unpacked here")
file(GLOB_RECURSE tool "${WORK}/unpacked here/*/selfpack.exe")
list(LENGTH tool count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the zip holds ${count} selfpack.exe")
endif()

get_filename_component(top ${tool} DIRECTORY)
get_filename_component(top ${top} DIRECTORY)
foreach(file LICENSE share/doc/selfpack/README.md share/doc/selfpack/selfpack.md)
  if(NOT EXISTS ${top}/${file})
    message(FATAL_ERROR "not in the zip: ${file}")
  endif()
endforeach()

run("selfpack.exe --version" ${wine} ${tool} --version)
if(NOT out MATCHES "^selfpack ${VERSION}\r?\n$")
  message(FATAL_ERROR "selfpack.exe --version says '${out}'")
endif()
file(WRITE ${WORK}/run/hello.txt "hello")
foreach(target linux windows)
  run("selfpack.exe create --target ${target}" ${wine} ${tool} create --target ${target} -o package-${target}.exe
      hello.txt WORKING_DIRECTORY ${WORK}/run)
endforeach()
file(REMOVE ${WORK}/run/hello.txt)
run("the Windows package" ${wine} ${WORK}/run/package-windows.exe)
file(READ ${WORK}/run/hello.txt hello)
if(NOT hello STREQUAL "hello")
  message(FATAL_ERROR "the Windows package wrote '${hello}'")
endif()
run("selfpack.exe check of the Linux package" ${wine} ${tool} check package-linux.exe WORKING_DIRECTORY ${WORK}/run)
