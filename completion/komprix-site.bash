# bash completion for komprix-site: its options, the values of those that
# take one (a count of jobs, a directory, a file, a pattern), and paths.

_komprix_site() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  [[ $COMP_CWORD -gt 0 ]] && prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()

  # After "--" every word is a path.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
    fi
  done

  # The option whose value is being written, and the value so far. bash
  # splits "--jobs=4" into "--jobs", "=" and "4" where COMP_WORDBREAKS holds
  # "="; where it does not, the value keeps the option in front.
  local option= value= before=
  if [[ $cur == --*=* ]]; then
    option=${cur%%=*} value=${cur#*=} before=$option=
  elif [[ $cur == = && $prev == --* ]]; then
    option=$prev
  elif [[ $prev == = && $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD-2]} == --* ]]; then
    option=${COMP_WORDS[COMP_CWORD-2]} value=$cur
  else
    case $prev in
      -j | --jobs | -o | --output | --include | --exclude) option=$prev value=$cur ;;
    esac
  fi

  local IFS=$'\n'
  case $option in
    -j | --jobs)
      local cores
      cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null) || cores=1
      ((cores > 64)) && cores=64
      COMPREPLY=($(compgen -P "$before" -W "$(seq 1 "$cores")" -- "$value"))
      return
      ;;
    -o | --output | --include | --exclude)
      # A pattern is mostly a directory below a PATH and a "*".
      COMPREPLY=($(compgen -P "$before" -d -- "$value"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --outline)
      COMPREPLY=($(compgen -P "$before" -f -- "$value"))
      compopt -o filenames 2>/dev/null
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(IFS=$' \t\n'
                 compgen -W '-j --jobs= --copy -v --verbose -q --quiet -o --output= --outline
                             --outline= -n --dry-run --json --include= --exclude= --help
                             --version' -- "$cur"))
    # An option that takes its value after "=" goes on in the same word.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _komprix_site komprix-site
