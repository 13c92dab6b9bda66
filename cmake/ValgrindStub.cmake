# cmake -DVALGRIND=valgrind -DTOOL=selfpack -DSTUB=stub -DWORK=dir -P ValgrindStub.cmake
# Packs two small files on the stub and runs the package under valgrind's memcheck, which
# fails the run on any memory error or leak; then checks that the files came out whole.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in ${WORK}/out)
file(WRITE ${WORK}/in/first.txt "the first file\n")
string(REPEAT "0123456789abcdef" 1024 large)
file(WRITE ${WORK}/in/second.bin "${large}")
execute_process(COMMAND ${TOOL} create -o ${WORK}/out/package --target linux --stub ${STUB}
                        ${WORK}/in/first.txt ${WORK}/in/second.bin
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "selfpack create failed: ${result}")
endif()
execute_process(COMMAND ${VALGRIND} --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all
                        --errors-for-leak-kinds=all --track-fds=yes ${WORK}/out/package
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the package under valgrind ended with ${result}:\n${errors}")
endif()
foreach(name first.txt second.bin)
  file(READ ${WORK}/in/${name} expected)
  file(READ ${WORK}/out/${name} actual)
  if(NOT expected STREQUAL actual)
    message(FATAL_ERROR "${name} did not come out whole")
  endif()
endforeach()
if(EXISTS ${WORK}/out/temp.tmp)
  message(FATAL_ERROR "the staging file was left behind")
endif()
message(STATUS "valgrind: no error, no leak")
