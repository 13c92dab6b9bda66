# bash completion for selfpack: its commands, each command's options and their values, and
# files for the operands. The commands and options are read from the tool's own --help, once
# a shell, so that they are always the tool's.

# Reads 'selfpack [COMMAND] --help' into _selfpack_words_COMMAND (the commands or options)
# and, for a command, _selfpack_valued_COMMAND (its options that take a value).
_selfpack_read_help()
{
	local command=$1 line head word words="" valued=" " in_commands=""
	while IFS= read -r line; do
		if [[ $line == Commands: ]]; then
			in_commands=1
		elif [[ -z $line ]]; then
			in_commands=""
		elif [[ $in_commands && $line =~ ^\ \ ([a-z]+)\  ]]; then
			words+=" ${BASH_REMATCH[1]}"
		elif [[ $line =~ ^\ \ (-[^ ].*)$ ]]; then
			# The head of the line, "-C, --directory DIR": the names, then the value's.
			head=${BASH_REMATCH[1]%%  *}
			head=${head//,/}
			for word in $head; do
				if [[ $word == -* ]]; then
					words+=" $word"
				else
					valued+="$head "
				fi
			done
		fi
	done < <("$2" $command --help 2>/dev/null)
	printf -v "_selfpack_words_${command:-tool}" '%s' "$words"
	printf -v "_selfpack_valued_${command:-tool}" '%s' "$valued"
}

_selfpack()
{
	local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
	local tool=${COMP_WORDS[0]} command="" i
	COMPREPLY=()
	for ((i = 1; i < COMP_CWORD; i++)); do
		if [[ ${COMP_WORDS[i]} != -* ]]; then
			command=${COMP_WORDS[i]}
			break
		fi
	done

	if [[ -z $command ]]; then
		[[ -v _selfpack_words_tool ]] || _selfpack_read_help "" "$tool"
		mapfile -t COMPREPLY < <(compgen -W "$_selfpack_words_tool" -- "$current")
		return
	fi
	[[ $command =~ ^[a-z]+$ ]] || return
	local words=_selfpack_words_$command valued=_selfpack_valued_$command
	[[ -v $words ]] || _selfpack_read_help "$command" "$tool"

	# The value of the option before, when it takes one; or of one that ends in '=', which bash
	# makes a word of its own, or leaves in the word where '=' breaks no words.
	local option=$previous prefix=""
	if [[ $previous == = ]]; then
		option=${COMP_WORDS[COMP_CWORD - 2]}
	elif [[ $current == --*=* ]]; then
		option=${current%%=*}
		prefix=$option=
		current=${current#*=}
	fi
	if [[ $option == -* && " ${!valued} " == *" $option "* ]]; then
		case $option in
		--target) mapfile -t COMPREPLY < <(compgen -W "windows linux" -- "$current") ;;
		-C | --directory) mapfile -t COMPREPLY < <(compgen -d -- "$current") ;;
		--list-encoding) mapfile -t COMPREPLY < <(compgen -W "utf-8 ansi oem" -- "$current") ;;
		--exclude) ;;
		*) mapfile -t COMPREPLY < <(compgen -f -- "$current") ;;
		esac
		COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
		return
	fi
	if [[ $current == -* ]]; then
		mapfile -t COMPREPLY < <(compgen -W "${!words}" -- "$current")
		return
	fi
	# The operands: files to pack, or the package to look into.
	mapfile -t COMPREPLY < <(compgen -f -- "$current")
}

complete -o filenames -F _selfpack selfpack
