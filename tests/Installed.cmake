# cmake -DBUILD=dir -DPREFIX=dir -DWINDOWS=ON|OFF -P Installed.cmake: installs the build into
# a fresh PREFIX and makes a package for each target with the installed tool, which has to
# find the installed stubs on its own.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(targets linux)
if(WINDOWS)
  list(APPEND targets windows)
endif()
foreach(target ${targets})
  execute_process(COMMAND ${PREFIX}/bin/selfpack create --target ${target} -o ${PREFIX}/package-${target}
                          ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "the installed tool made no ${target} package: ${errors}")
  endif()
endforeach()
