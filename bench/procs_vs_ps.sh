#!/usr/bin/env bash
# Puts the Linux process snapshot next to ps and next to the least work any /proc listing
# can do, and the session-folder walk next to find, on this machine with 500 extra idle
# processes and a 20,000-entry tree. Prints the figures and their ratios.
#
#   bench/procs_vs_ps.sh [build folder]    (default: build/release, from the release preset)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/lidwarden_bench
if [[ ! -x $bench ]]; then
  echo "no $bench: run cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi

work=$(mktemp -d)
sleepers=()
cleanup() {
  if ((${#sleepers[@]})); then kill "${sleepers[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Mean wall time of a command in microseconds: hyperfine when there is one, else a loop.
time_us() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 3 --min-runs 30 --export-json "$work/h.json" "$1" >/dev/null 2>&1
    grep -o '"mean": *[0-9.e+-]*' "$work/h.json" | head -1 | awk '{ printf "%.1f", $2 * 1e6 }'
  else
    local runs=30 begin end
    for _ in 1 2 3; do eval "$1" >/dev/null; done
    begin=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do eval "$1" >/dev/null; done
    end=$(date +%s%N)
    awk -v b="$begin" -v e="$end" -v n="$runs" 'BEGIN { printf "%.1f", (e - b) / n / 1000 }'
  fi
}

# real_time of one benchmark (reported in microseconds) from the CSV output.
bench_us() { awk -F, -v name="\"$1\"" '$1 == name { printf "%.1f", $3 }' "$work/bench.csv"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "starting 500 idle processes..."
for _ in $(seq 500); do
  sleep 600 &
  sleepers+=($!)
done
# A process is read in full every tick while it is young; the steady state is older ones.
sleep 35

echo "building a 20,000-entry tree..."
tree=$work/tree
mkdir -p "$tree"
(
  cd "$tree"
  mkdir -p d{1..10}/e{1..10}/f{1..10}
  for leaf in d*/e*/f*; do
    mkdir "$leaf/h"
    touch "$leaf"/g{1..15} "$leaf"/h/i{1..3}
  done
)
entries=$(find "$tree" -mindepth 1 | wc -l)

echo "measuring..."
LIDWARDEN_BENCH_TREE=$tree "$bench" --benchmark_filter='Snapshot|NewestWriteTime' \
  --benchmark_format=csv --benchmark_min_time=1 2>/dev/null >"$work/bench.csv"
processes=$(ls -d /proc/[0-9]* | wc -l)
ours=$(bench_us BM_Snapshot)
first=$(bench_us BM_SnapshotFirst)
floor=$(bench_us BM_SnapshotFloor)
ps_us=$(time_us "ps -e -o pid,ppid,lstart,time,comm,args")
walk=$(bench_us BM_NewestWriteTime)
find_us=$(time_us "find $tree -maxdepth 5 -printf '%T@\\n'")

echo
echo "processes listed:            $processes"
echo "snapshot, steady (us):       $ours"
echo "snapshot, first (us):        $first"
echo "floor: list + every stat (us): $floor"
echo "ps -e -o ... (us):           $ps_us"
echo "ours / ps:                   $(ratio "$ours" "$ps_us")   (limit 0.10, for the whole tick)"
echo "ours / floor:                $(ratio "$ours" "$floor")   (limit 1.3, for the whole tick)"
echo
echo "tree entries:                $entries"
echo "newest_write_time_under (us): $walk"
echo "find -maxdepth 5 (us):       $find_us"
echo "walk / find:                 $(ratio "$walk" "$find_us")   (limit 0.75)"
