# cmake -DCLANG_FORMAT=exe -DGIT=exe -DSOURCE=dir -P CheckFormat.cmake: fails unless every C++
# file that git tracks in SOURCE is formatted as its .clang-format says.
execute_process(COMMAND ${GIT} ls-files -- "*.cpp" "*.h"
  WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE files RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR files STREQUAL "")
  message(FATAL_ERROR "${SOURCE}: git lists no C++ files")
endif()
string(REPLACE "\n" ";" files "${files}")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "formatted otherwise than .clang-format says: run clang-format -i on the files named above")
endif()
