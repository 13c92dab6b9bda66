# cmake -DTOOL=file -DCOMPLETION=file -DWORK=dir -P Completion.cmake: the bash completion, loaded
# into a bash without any start-up file and called as 'complete' names it for selfpack, in a
# folder of a few files, gives what each line of the table expects
# (sorted).
cmake_minimum_required(VERSION 3.20)

# What is typed (a trailing space starts an empty word) => what is offered.
set(cases
  "selfpack cr => create"
  "selfpack  => --help --version -h check create extract list"
  "selfpack --v => --version"
  "selfpack list - => --help --json --verbose -h -v"
  "selfpack check --h => --help"
  "selfpack extract --he => --help"
  "selfpack list p => pkg.exe pkgdir"
  "selfpack check p => pkg.exe pkgdir"
  "selfpack extract p => pkg.exe pkgdir"
  "selfpack extract --k => --keep-old-files"
  "selfpack extract -C p => pkgdir"
  "selfpack extract -v --directory p => pkgdir"
  "selfpack create --no- => --no-integrity --no-terminator"
  "selfpack create --target  => linux windows"
  "selfpack create --target l => linux"
  "selfpack create --list-encoding  => ansi oem utf-8"
  "selfpack create --target = l => linux"
  "selfpack create --target=l => --target=linux"
  "selfpack extract --directory = p => pkgdir"
  "selfpack check --directory=p => --directory=pkgdir"
  "selfpack create --directory=p => --directory=pkgdir"
  "selfpack create --list-encoding=a => --list-encoding=ansi"
  "selfpack create -o p => pkg.exe pkgdir"
  "selfpack create -o out.exe pkgdir/ => pkgdir/inside.txt"
  "selfpack create --exclude p => "
  "selfpack unknown -- => ")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/pkgdir)
file(TOUCH ${WORK}/pkg.exe ${WORK}/other.txt ${WORK}/pkgdir/inside.txt)
get_filename_component(tool_dir ${TOOL} DIRECTORY)

set(lines "")
foreach(case IN LISTS cases)
  string(REGEX REPLACE " => .*$" "" typed "${case}")
  string(APPEND lines "${typed}\n")
endforeach()
file(WRITE ${WORK}/typed "${lines}")
# Each line split into words as bash would, the last one being completed.
file(WRITE ${WORK}/drive.sh [=[
source "$1"
function=$(complete -p selfpack | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
while IFS= read -r typed; do
	read -r -a COMP_WORDS <<<"$typed"
	[[ $typed == *" " ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE=$typed
	COMP_POINT=${#typed}
	"$function" selfpack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	offered=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
	echo "$typed => $offered"
done <typed
]=])
execute_process(COMMAND env PATH=${tool_dir}:$ENV{PATH} bash --norc --noprofile drive.sh ${COMPLETION}
  WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE offered ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed OR NOT errors STREQUAL "")
  message(FATAL_ERROR "the completion failed: ${errors}")
endif()
string(REPLACE "\n" ";" offered "${offered}")
set(problems "")
foreach(case IN LISTS cases)
  list(FIND offered "${case}" found)
  if(found EQUAL -1)
    string(APPEND problems "\n  expected: ${case}")
  endif()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " offered "${offered}")
  message(FATAL_ERROR "the completion offered\n  ${offered}\nbut${problems}")
endif()
