#!/usr/bin/env bash
# Memory of the program's window beside a bare window (one default WebKitGTK view showing the same page files
# from disk), both started side by side in one private X display. After both have shown their page and stayed
# idle for a while, it sums the proportional set size (Pss of /proc/PID/smaps_rollup) over each whole process
# tree (the process and every descendant: the web process, the network process, their sandbox helpers) and
# prints both and their ratio, for each round and the median of the rounds.
#   memory_bench.sh PROGRAM BARE_WINDOW PAGE_FILE
# YARVO_BENCH_ROUNDS (default 3) and YARVO_BENCH_IDLE_SECONDS (default 6) change the rounds and the idle time;
# YARVO_BENCH_VERBOSE=1 also shows each process of both trees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"

idle_seconds=${YARVO_BENCH_IDLE_SECONDS:-6}
rounds=${YARVO_BENCH_ROUNDS:-3}

if [ "${1:-}" != --inside ]; then
  [ $# -eq 3 ] || { echo "usage: $0 PROGRAM BARE_WINDOW PAGE_FILE" >&2; exit 2; }
  exec "$here/run.sh" "$here/memory_bench.sh" --inside "$@"
fi
shift
program=$1 bare=$2 page=$3

# The program looks its credentials up as it starts: give it a Secret Service of its own in this bus.
work=$(mktemp -d "${TMPDIR:-/tmp}/yarvo-memory.XXXXXX")
keyring=
started=()
stop_all() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
  started=()
}
cleanup() {
  stop_all
  if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true; fi
  remove_tree "$work"
}
trap cleanup EXIT
start_keyring "$(head -c 18 /dev/urandom | base64)" "$work/keyring.out" || exit 1
keyring=$keyring_pid

# The process $1 and all its descendants, one per line.
tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        q = p
        while (q != "" && q != root && q != 1 && q != 0) q = parent[q]
        if (q == root) print p
      }
    }'
}

# The summed Pss of the tree of $1, in KiB; with YARVO_BENCH_VERBOSE=1 each process of it goes to stderr,
# after the tree's name $2.
tree_pss() {
  local p total=0 kib
  for p in $(tree "$1"); do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
    if [ "${YARVO_BENCH_VERBOSE:-}" = 1 ]; then
      awk -v tree="$2" -v name="$(cat "/proc/$p/comm" 2>/dev/null)" '
        /^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
        END { printf "  %s: %-16s Pss %7d KiB, Rss %7d KiB, private %7d KiB\n", tree, name, pss, rss, own }' \
        "/proc/$p/smaps_rollup" >&2 2>/dev/null || true
    fi
  done
  echo "$total"
}

# Waits until the tree of $1 has a web process.
await_web_process() {
  local _ p
  for _ in $(seq 1 "$hang_tenths"); do
    for p in $(tree "$1"); do
      [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && return 0
    done
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "$(basename "$0"): no web process under $1" >&2
  return 1
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

ratios=() programs=() bares=()
for round in $(seq 1 "$rounds"); do
  # Each round starts from empty folders: no cache or stored data of an earlier round.
  mkdir -p "$work/$round/data" "$work/$round/cache" "$work/$round/config"
  export XDG_DATA_HOME="$work/$round/data" XDG_CACHE_HOME="$work/$round/cache" XDG_CONFIG_HOME="$work/$round/config"
  "$program" >"$work/program.out" 2>&1 &
  program_pid=$!
  "$bare" "$page" >"$work/bare.out" 2>&1 &
  bare_pid=$!
  started=("$program_pid" "$bare_pid")
  await_web_process "$program_pid" || { cat "$work/program.out" >&2; exit 1; }
  await_web_process "$bare_pid" || { cat "$work/bare.out" >&2; exit 1; }
  sleep "$idle_seconds"
  p=$(tree_pss "$program_pid" program)
  b=$(tree_pss "$bare_pid" "bare window")
  stop_all
  ratio=$(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.3f", p / b }')
  printf 'round %d: program %s, bare window %s, ratio %s\n' "$round" "$(mib "$p")" "$(mib "$b")" "$ratio"
  ratios+=("$ratio") programs+=("$p") bares+=("$b")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'window memory after %s s idle (Pss of each process tree, median of %d rounds): program %s, bare window %s, ratio %s\n' \
  "$idle_seconds" "$rounds" "$(mib "$(median "${programs[@]}")")" "$(mib "$(median "${bares[@]}")")" \
  "$(median "${ratios[@]}")"
