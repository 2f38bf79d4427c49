#!/usr/bin/env bash
# Memory of the program's window beside a bare window (one default WebKitGTK view showing the same page files
# from disk), both started side by side in one private X display. After both have shown their page and stayed
# idle for a while, it sums the proportional set size (Pss of /proc/PID/smaps_rollup) over each whole process
# tree (the process and every descendant: the web process, the network process, their sandbox helpers) and
# prints both and their ratio, for each round and the median of the rounds. With APP_ID (the program's
# identifier) it measures the program twice: as a new device (the setup screen) and as an enrolled one (the
# unlock screen; placeholder files in its data folder, which it reads only to unlock).
#   memory_bench.sh PROGRAM BARE_WINDOW PAGE_FILE [APP_ID]
# YARVO_BENCH_ROUNDS (default 3) and YARVO_BENCH_IDLE_SECONDS (default 6) change the rounds and the idle time;
# YARVO_BENCH_VERBOSE=1 also shows each process of both trees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib.sh"

idle_seconds=${YARVO_BENCH_IDLE_SECONDS:-6}
rounds=${YARVO_BENCH_ROUNDS:-3}

if [ "${1:-}" != --inside ]; then
  [ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: $0 PROGRAM BARE_WINDOW PAGE_FILE [APP_ID]" >&2; exit 2; }
  exec "$here/run.sh" "$here/memory_bench.sh" --inside "$@"
fi
shift
program=$1 bare=$2 page=$3 app_id=${4:-}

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

# The summed private memory (pages no other process maps) of the tree of $1, in KiB.
tree_private() {
  local p total=0 kib
  for p in $(tree "$1"); do
    kib=$(awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n + 0 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

samples=5
# measure NAME ENROLLED: the rounds of one state of the program.
measure() {
local name=$1 enrolled=$2 round sample v p b p_own b_own ratio own_ratio
local ratios=() programs=() bares=() own_ratios=() sample_p sample_b sample_r
for round in $(seq 1 "$rounds"); do
  # Each round starts from empty folders: no cache or stored data of an earlier round.
  local home="$work/$name.$round"
  mkdir -p "$home/data" "$home/cache" "$home/config"
  export XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
  if [ "$enrolled" = yes ]; then
    mkdir -p "$XDG_CONFIG_HOME/$app_id"
    echo '{}' >"$XDG_CONFIG_HOME/$app_id/config.json"
    echo '{}' >"$XDG_CONFIG_HOME/$app_id/key.json"
  fi
  "$program" >"$work/program.out" 2>&1 &
  program_pid=$!
  "$bare" "$page" >"$work/bare.out" 2>&1 &
  bare_pid=$!
  started=("$program_pid" "$bare_pid")
  await_web_process "$program_pid" || { cat "$work/program.out" >&2; exit 1; }
  await_web_process "$bare_pid" || { cat "$work/bare.out" >&2; exit 1; }
  sleep "$idle_seconds"
  # A shared page's Pss changes whenever another process on the machine maps it or lets it go: both trees
  # are read several times, close together, and the round takes the middle of those readings.
  sample_p=() sample_b=() sample_r=()
  for sample in $(seq 1 "$samples"); do
    v=verbose
    [ "$sample" -eq 1 ] || v=
    p=$(YARVO_BENCH_VERBOSE=${v:+${YARVO_BENCH_VERBOSE:-}} tree_pss "$program_pid" program)
    b=$(YARVO_BENCH_VERBOSE=${v:+${YARVO_BENCH_VERBOSE:-}} tree_pss "$bare_pid" "bare window")
    sample_p+=("$p") sample_b+=("$b") sample_r+=("$(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.3f", p / b }')")
    sleep 0.2
  done
  p_own=$(tree_private "$program_pid") b_own=$(tree_private "$bare_pid")
  stop_all
  p=$(median "${sample_p[@]}") b=$(median "${sample_b[@]}") ratio=$(median "${sample_r[@]}")
  own_ratio=$(awk -v p="$p_own" -v b="$b_own" 'BEGIN { printf "%.3f", p / b }')
  printf '%s, round %d: program %s, bare window %s, ratio %s (private memory alone: %s, %s, ratio %s)\n' "$name" "$round" \
    "$(mib "$p")" "$(mib "$b")" "$ratio" "$(mib "$p_own")" "$(mib "$b_own")" "$own_ratio"
  ratios+=("$ratio") programs+=("$p") bares+=("$b") own_ratios+=("$own_ratio")
done

printf 'window memory, %s, after %s s idle (Pss of each process tree, median of %d rounds): program %s, bare window %s, ratio %s (private memory alone: ratio %s)\n' \
  "$name" "$idle_seconds" "$rounds" "$(mib "$(median "${programs[@]}")")" "$(mib "$(median "${bares[@]}")")" \
  "$(median "${ratios[@]}")" "$(median "${own_ratios[@]}")"
}

if [ -n "$app_id" ]; then
  measure "setup screen" no
  measure "unlock screen" yes
else
  measure "program" no
fi
