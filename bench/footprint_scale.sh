#!/usr/bin/env bash
# How the idle app's cost grows with the number of processes it watches: for 0, 500,
# 2,000, 5,000 and 10,000 extra idle processes, in a process namespace of its own (so only
# they and the measuring programs are seen), the snapshot's time beside the least any
# /proc listing can do and beside `ps -e`, and the running app's CPU per tick and resident
# memory beside the floor program's CPU per tick (bench/floor/required_reads.cpp).
# LW_APP and LW_BENCH name other builds of the app and the benchmarks (an earlier one, say).
# Run as root (unshare). Usage: bench/footprint_scale.sh [seconds per count] [counts...]
#   (default 60 s and 0 500 2000 5000 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${LW_SCALE_INSIDE:-0}" != 1 ]; then
  LW_SCALE_INSIDE=1 exec unshare --pid --fork --mount-proc "$0" "$@"
fi
seconds="${1:-60}"; shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(0 500 2000 5000 10000)
app=${LW_APP:-build/release/lidwarden-app}
floor=build/release/bench/lidwarden_floor
bench=${LW_BENCH:-build/release/bench/lidwarden_bench}
[ -x "$app" ] && [ -x "$floor" ] && [ -x "$bench" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }

work=$(mktemp -d)
sleepers=()
others=()
cleanup() {
  if ((${#others[@]})); then kill "${others[@]}" 2>/dev/null || true; fi
  if ((${#sleepers[@]})); then kill "${sleepers[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -p "$work/home/.claude/projects"
# Time on a processor in nanoseconds, every thread of the process together.
cpu() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
bench_us() { awk -F, -v name="\"$1\"" '$1 == name { printf "%.1f", $3 }' "$work/bench.csv"; }
ps_us() {
  hyperfine -N -i --warmup 2 --min-runs 10 --export-json "$work/h.json" "ps -e" >/dev/null 2>&1 || true
  grep -o '"mean": *[0-9.e+-]*' "$work/h.json" 2>/dev/null | head -1 | awk '{ printf "%.1f", $2 * 1e6 }' || true
}

printf '%-8s %-9s %-13s %-11s %-11s %-7s %-12s %-12s %-7s %-9s\n' extra listed snapshot_us floor_us ps_us "s/ps" app_us/tick floor_us/tick ratio rss_MiB
for n in "${counts[@]}"; do
  while [ ${#sleepers[@]} -lt "$n" ]; do sleep 36000 & sleepers+=($!); done
  while [ ${#sleepers[@]} -gt "$n" ]; do kill "${sleepers[-1]}"; unset 'sleepers[-1]'; done
  wait_for=$(( n > 0 ? 35 : 3 ))
  env APPDATA="$work" XDG_RUNTIME_DIR="$work" USERPROFILE="$work/home" DBUS_SESSION_BUS_ADDRESS= "$app" & app_pid=$!
  "$floor" "$work/home/.claude/projects" & floor_pid=$!
  others=("$app_pid" "$floor_pid")
  # Processes are read in full every tick for their first 30 seconds.
  sleep "$wait_for"
  a0=$(cpu "$app_pid"); f0=$(cpu "$floor_pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  a1=$(cpu "$app_pid"); f1=$(cpu "$floor_pid"); t1=$(date +%s.%N)
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$app_pid/status")
  kill "$app_pid" "$floor_pid" 2>/dev/null || true; wait "$app_pid" "$floor_pid" 2>/dev/null || true
  others=()
  "$bench" --benchmark_filter='BM_Snapshot$|BM_SnapshotFloor' --benchmark_format=csv --benchmark_min_time=1 \
    2>/dev/null >"$work/bench.csv" || true
  listed=$(ls -d /proc/[0-9]* | wc -l)
  snap=$(bench_us BM_Snapshot); fl=$(bench_us BM_SnapshotFloor); ps=$(ps_us)
  awk -v n="$n" -v l="$listed" -v s="$snap" -v f="$fl" -v p="$ps" -v a0="$a0" -v a1="$a1" -v f0="$f0" -v f1="$f1" \
      -v t0="$t0" -v t1="$t1" -v rss="$rss" 'BEGIN {
    ticks = (t1 - t0) / 2
    app = (a1 - a0) / 1e3 / ticks; fl = (f1 - f0) / 1e3 / ticks
    printf "%-8d %-9d %-13.1f %-11.1f %-11.1f %-7.3f %-12.0f %-12.0f %-7s %-9.2f\n", n, l, s, f, p, s / p, app, fl,
           (fl > 0 ? sprintf("%.2f", app / fl) : "-"), rss / 1024
  }'
done
echo "app_us/tick and floor_us/tick: time on a processor (all threads, from schedstat) over the stretch, per 2 s tick"
