# cmake -DTOOL=file -DCOMPLETION=file -DZSH=file -P ZshCompletion.cmake: the zsh completion,
# called in a zsh without any start-up file with the completion system's own functions
# standing in as recorders (_arguments and _describe print what they are given), offers for
# each line of the table what it expects; and for each command, the options of its --help.
cmake_minimum_required(VERSION 3.20)

# The words typed (a trailing space starts an empty word) => lines that must be offered, '|'
# between them.
set(cases
  "selfpack  => create:make a package from files and directories|list:show the entries of a package|check:[^\n]*|extract:[^\n]*"
  "selfpack create -v  => -s|-S|\\*-o\\+\\[the package to write\\]:PACKAGE:_files|\\*--target=\\[[^\n]*\\]:TARGET:\\(windows linux\\)|\\*-C\\+\\[[^\n]*\\]:DIR:_path_files -/|\\*--exclude=\\[[^\n]*\\\\\\[\\.\\.\\.\\\\\\][^\n]*\\]:PATTERN: |\\*--list-encoding=\\[[^\n]*\\]:ENC:\\(utf-8 ansi oem\\)|\\*-h\\[[^\n]*\\]|\\*:file:_files"
  "selfpack extract  => \\*-k\\[[^\n]*\\]|\\*--keep-old-files\\[[^\n]*\\]|\\*--directory=\\[[^\n]*\\]:DIR:_path_files -/"
  "selfpack list  => \\*--json\\[[^\n]*\\]")

get_filename_component(tool_dir ${TOOL} DIRECTORY)
function(complete typed)
  string(REGEX REPLACE " $" " ''" line "${typed}")
  execute_process(COMMAND env PATH=${tool_dir}:$ENV{PATH} ${ZSH} -f -c [=[
_call_program() { shift; "$@" }
_arguments() { print -rl -- "$@" }
_describe() { print -rl -- "${(@P)4}" }
eval "words=($1)"
CURRENT=${#words} PREFIX=$words[-1]
source $2
]=] zsh "${line}" ${COMPLETION} OUTPUT_VARIABLE offered ERROR_VARIABLE errors)
  if(NOT errors STREQUAL "")
    message(FATAL_ERROR "the completion of '${typed}' failed: ${errors}")
  endif()
  set(offered "${offered}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(case IN LISTS cases)
  string(REGEX REPLACE " => .*$" "" typed "${case}")
  string(REGEX REPLACE "^.* => " "" expected "${case}")
  string(REPLACE "|" ";" expected "${expected}")
  complete("${typed}")
  foreach(line IN LISTS expected)
    if(NOT offered MATCHES "(^|\n)${line}\n")
      string(APPEND problems "\n'${typed}' offered\n${offered}without a line '${line}'")
    endif()
  endforeach()
endforeach()

# The tool's options are no commands.
complete("selfpack ")
if(offered MATCHES "(^|\n)-")
  string(APPEND problems "\n'selfpack ' offered options for commands:\n${offered}")
endif()

# Every option of each command's --help, and no other.
foreach(command create list check extract)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help)
  string(REGEX MATCHALL "\n  -[^ ][^\n]*" heads "${help}")
  set(names "")
  foreach(head IN LISTS heads)
    string(REGEX REPLACE "^\n  ([^ ,]+(, [^ ]+)?).*$" "\\1" head "${head}")
    string(REPLACE ", " ";" head "${head}")
    list(APPEND names ${head})
  endforeach()
  list(SORT names)
  complete("selfpack ${command} ")
  string(REGEX MATCHALL "\n\\*-[^[=+]+" specs "\n${offered}")
  string(REPLACE "\n*" "" specs "${specs}")
  list(SORT specs)
  if(NOT specs STREQUAL names)
    string(APPEND problems "\n'selfpack ${command}' offered the options\n  ${specs}\nnot those of --help\n  ${names}")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "the zsh completion:${problems}")
endif()
