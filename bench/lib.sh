# Shared by the benchmark scripts: building, scratch space, timing.
# Sourced, not run.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root_dir=$(dirname "$bench_dir")
build_dir=${KOMPRIX_BENCH_BUILD:-$root_dir/build-bench}
corpus_dir=${KOMPRIX_CORPUS:-$root_dir/../shared/corpus}

# Builds the program and the bench tools (Release) in $build_dir.
bench_build() {
  "$root_dir/scripts/install-deps" all
  cmake -S "$root_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DKOMPRIX_BENCH=ON -DKOMPRIX_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" \
    --target komprix komprix-site komprix_genpage komprix_floor komprix_runstat \
    komprix_pass_bench >/dev/null
  komprix=$build_dir/komprix
  komprix_site=$build_dir/komprix-site
  genpage=$build_dir/bench/komprix_genpage
  floor=$build_dir/bench/komprix_floor
  runstat=$build_dir/bench/komprix_runstat
}

# A fresh scratch directory under /tmp, removed when the script ends.
# Stops when /tmp has less than $1 bytes free.
bench_scratch() {
  local need=$1 free
  free=$(( $(df --output=avail -k /tmp | tail -1) * 1024 ))
  if [ "$free" -lt "$need" ]; then
    echo "need $(( need / 1000000 )) MB free in /tmp, have $(( free / 1000000 )) MB" >&2
    exit 1
  fi
  scratch=$(mktemp -d /tmp/komprix-bench.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
}

# Runs the command with its output discarded and sets for it $secs (wall
# clock), $rss_kb (peak resident set size in KiB), $rchar and $wchar (bytes
# read and written through system calls), $read_bytes and $write_bytes (bytes
# fetched from and dirtied for storage), $cancelled_bytes (dirtied bytes that
# never reached storage), $user_s and $sys_s (CPU seconds), and $runstat_line
# (all nine, as komprix_runstat prints them).
timed() {
  runstat_line=$("$runstat" "$@")
  read -r secs rss_kb rchar wchar read_bytes write_bytes cancelled_bytes user_s sys_s \
    <<<"$runstat_line"
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The largest of the numbers given.
maximum() {
  printf '%s\n' "$@" | sort -g | tail -1
}

# "x / y" to two decimals.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# Bytes per second as MB/s (10^6 bytes).
mbps() {
  awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s / 1e6 }'
}
