# run(WHAT COMMAND... [WORKING_DIRECTORY DIR]): runs a step of a test script, which ends the
# test naming WHAT and with the step's output when the step fails; its output (both streams)
# is left in 'out'.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
