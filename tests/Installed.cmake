# cmake -DBUILD=dir -DPREFIX=dir -DWINDOWS=ON|OFF -P Installed.cmake: installs the build into
# a fresh PREFIX/first, moves it to PREFIX/moved, and in each place makes a package for each
# target with the installed tool, which has to find the installed stubs on its own. The
# moved prefix stays for the tests that build against it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}/first RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(targets linux)
if(WINDOWS)
  list(APPEND targets windows)
endif()
foreach(place first moved)
  if(place STREQUAL "moved")
    file(RENAME ${PREFIX}/first ${PREFIX}/moved)
  endif()
  foreach(target ${targets})
    execute_process(COMMAND ${PREFIX}/${place}/bin/selfpack create --target ${target} -o ${PREFIX}/package-${target}
                            ${CMAKE_CURRENT_LIST_FILE}
      RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed)
      message(FATAL_ERROR "the installed tool made no ${target} package in the ${place} prefix: ${errors}")
    endif()
  endforeach()
endforeach()
foreach(file share/man/man1/selfpack.1 share/bash-completion/completions/selfpack
             lib/cmake/selfpack/selfpack-config.cmake lib/cmake/selfpack/selfpack-config-version.cmake
             share/doc/selfpack/README.md share/doc/selfpack/copyright share/zsh/vendor-completions/_selfpack)
  if(NOT EXISTS ${PREFIX}/moved/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
