#!/usr/bin/env bash
# The idle app's own cost: CPU share of one core and resident memory, measured on the
# release build over a stretch of time (default 60 s; pass the seconds to change it).
# Usage: bench/footprint.sh [seconds] [extra environment assignments...]
# FOOTPRINT_WARMUP: seconds between starting the app and measuring (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"; shift || true
app=build/release/lidwarden-app
[ -x "$app" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
env APPDATA="$work" XDG_RUNTIME_DIR="$work" "$@" "$app" &
pid=$!
sleep "${FOOTPRINT_WARMUP:-3}"  # start-up is not the steady state

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
c0=$(cpu); t0=$(date +%s.%N)
sleep "$seconds"
c1=$(cpu); t1=$(date +%s.%N)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "cpu: %.3f %% of one core over %.0f s\n", 100 * (c1 - c0) / hz / (t1 - t0), t1 - t0
  printf "rss: %.2f MiB (peak %.2f MiB)\n", rss / 1024, hwm / 1024
}'
