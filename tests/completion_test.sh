#!/usr/bin/env bash
# The bash completions of komprix and komprix-site load into a bare bash
# (no bash-completion package needed) and complete what a user types: the
# completion functions are called as bash calls them, with COMP_WORDS and
# COMP_CWORD, in a directory of a few files.
# Usage: tests/completion_test.sh COMPLETION_DIR
set -u
dir=$1
source "$dir/komprix.bash" || exit 1
source "$dir/komprix-site.bash" || exit 1

failures=0
passes=0
# expect "WORD WORD ..." EXPECTED: completes the last word of the line as
# typed so far (the words as bash splits them, "=" a word of its own), and
# compares the candidates, sorted, with EXPECTED.
expect() {
  local line=$1 expected=$2
  local -a words
  read -r -a words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local function
  function=$(complete -p "${words[0]}" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD-1]:-}"
  local found
  found=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  found=${found% }
  if [[ $found == "$expected" ]]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: '$line' completes to '$found', expected '$expected'" >&2
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir site out
touch a.htm B.HTML index.html notes.txt

for program in komprix komprix-site; do
  if complete -p "$program" >/dev/null 2>&1; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: no completion for $program" >&2
  fi
done

# komprix: pages and directories, its switches, --help and --version first.
expect 'komprix ' 'B.HTML a.htm index.html out site'
expect 'komprix i' 'index.html'
expect 'komprix --' '--help --version'
expect 'komprix a.htm /no' '/nocls /nocomment /nokill'
expect 'komprix a.htm /co' '/comment /copy'
expect 'komprix a.htm ' '/comment /copy /line /nocls /nocomment /nokill B.HTML a.htm index.html out site'

# komprix-site: its options, their values, and paths.
cores=$(getconf _NPROCESSORS_ONLN 2>/dev/null) || cores=1
((cores > 64)) && cores=64
all_jobs=$(seq 1 "$cores" | LC_ALL=C sort | tr '\n' ' ')
all_jobs=${all_jobs% }
expect 'komprix-site ' 'B.HTML a.htm index.html notes.txt out site'
expect 'komprix-site --j' '--jobs= --json'
expect 'komprix-site --jo' '--jobs='
expect 'komprix-site --dr' '--dry-run'
expect 'komprix-site --out' '--outline --outline= --output='
expect 'komprix-site -q' '-q'
expect 'komprix-site -j ' "$all_jobs"
expect 'komprix-site --jobs = ' "$all_jobs"
expect 'komprix-site --jobs = 1' "$(seq 1 "$cores" | grep '^1' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
expect 'komprix-site --jobs=1' "$(seq 1 "$cores" | grep '^1' | sed 's/^/--jobs=/' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
expect 'komprix-site -o ' 'out site'
expect 'komprix-site --output = o' 'out'
expect 'komprix-site --outline = n' 'notes.txt'
expect 'komprix-site --exclude = s' 'site'
expect 'komprix-site --include ' 'out site'
expect 'komprix-site -v site ' 'B.HTML a.htm index.html notes.txt out site'
expect 'komprix-site -- --j' ''

echo "completion_test: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
