# bash completion for komprix: its switches, and pages (.htm and .html, in
# any case) and directories for the file name.

_komprix() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # --help and --version count only as the whole command line.
  if [[ $COMP_CWORD -eq 1 && $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
    return
  fi
  # The switches may stand anywhere, mostly after the file name; a word
  # that starts with "/" may also be an absolute path.
  if [[ $cur == /* || ( -z $cur && $COMP_CWORD -gt 1 ) ]]; then
    COMPREPLY=($(compgen -W '/copy /nocls /nocomment /comment /nokill /line' -- "$cur"))
  fi
  local IFS=$'\n'
  COMPREPLY+=($(compgen -d -- "$cur")
              $(compgen -f -X '!*.[hH][tT][mM]' -- "$cur")
              $(compgen -f -X '!*.[hH][tT][mM][lL]' -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _komprix komprix
