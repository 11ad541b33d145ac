#!/usr/bin/env bash
# What a huge file in the data directory costs the idle app: CPU share of one core and
# resident memory over a stretch of time, for each of a 50 MB junk restore.json,
# touched.json and auto-approve.json and a valid 50 MB hook event, beside the same app
# with a clean data directory (the reference), all at once on the simulated example
# laptop. The files are read at most once: each figure should stay within 1.2 x the
# reference.
# Usage: bench/huge_files.sh [seconds] [app]
#   seconds  per case (default 60)
#   app      the lidwarden-app to measure (default build/release/lidwarden-app)
# HUGE_MB: the size of each file in MB (default 50).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
app="${2:-build/release/lidwarden-app}"
if [ ! -x "$app" ]; then
  cmake --preset release >/dev/null && cmake --build --preset release --target lidwarden-app >/dev/null
fi
mb="${HUGE_MB:-50}"

work=$(mktemp -d)

# `yes` ends on a broken pipe once `head` has enough.
junk() { yes 'not a record, not JSON either' | head -c "$((mb * 1024 * 1024))" || true; }
# A hook event that is valid JSON, its detail stretched to the size.
event() {
  printf '{"agent":"claude-code","session":"s","state":"idle","at":%s,"pid":null,"pidStart":null,"detail":"' "$(date +%s)"
  yes x | tr -d '\n' | head -c "$((mb * 1024 * 1024))" || true
  printf '"}'
}

# Every case runs at the same time, on its own data directory and its own copy of the
# example laptop, so that what else the machine does meanwhile weighs on all of them
# alike (and the real machine's processes, which come and go, weigh on none).
cases=(idle restore.json touched.json auto-approve.json event)
declare -A pids c0 c1 rss
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
for case in "${cases[@]}"; do
  dir="$work/$case"
  mkdir -p "$dir/Lidwarden/agent-events"
  case $case in
    idle) ;;
    event) event >"$dir/Lidwarden/agent-events/claude-code-session-s.json" ;;
    *) junk >"$dir/Lidwarden/$case" ;;
  esac
  cp examples/laptop.json "$dir/laptop.json"
  env APPDATA="$dir" XDG_RUNTIME_DIR="$dir" LIDWARDEN_MACHINE="$dir/laptop.json" "$app" >/dev/null 2>&1 &
  pids[$case]=$!
done

# The CPU time of all of a process's threads in nanoseconds (the scheduler's own count,
# finer than the clock ticks of /proc/<pid>/stat).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f", sum }'; }

sleep 3  # start-up, where every file is read once, is not the steady state
for case in "${cases[@]}"; do c0[$case]=$(cpu_ns "${pids[$case]}"); done
t0=$(date +%s.%N)
sleep "$seconds"
for case in "${cases[@]}"; do
  c1[$case]=$(cpu_ns "${pids[$case]}")
  rss[$case]=$(awk '/^VmRSS/ { print $2 }' "/proc/${pids[$case]}/status")
done
t1=$(date +%s.%N)

printf '%-18s %10s %8s %10s\n' case "cpu %" ratio "rss MiB"
idle=$(awk -v a="${c0[idle]}" -v b="${c1[idle]}" 'BEGIN { print b - a }')
for case in "${cases[@]}"; do
  awk -v n="$case" -v a="${c0[$case]}" -v b="${c1[$case]}" -v i="$idle" -v t0="$t0" -v t1="$t1" -v r="${rss[$case]}" \
    'BEGIN { printf "%-18s %10.4f %8.2f %10.1f\n", n, 100 * (b - a) / 1e9 / (t1 - t0), (i > 0 ? (b - a) / i : 0), r / 1024 }'
done
