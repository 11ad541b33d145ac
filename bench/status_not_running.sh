#!/usr/bin/env bash
# How long `lidwarden status` takes to say "Lidwarden isn't running" when no app runs,
# next to /bin/true (the cost of starting any program) in the same run. Prints the
# median of 20 runs of each, and checks that the tool created no data folder.
#
#   bench/status_not_running.sh [build folder]    (default: build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
tool=$build/lidwarden
if [[ ! -x $tool ]]; then
  echo "no $tool: run cmake --preset release && cmake --build --preset release --target lidwarden" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# The app's data folder would be $work/Lidwarden; nothing runs there.
export APPDATA=$work
unset LIDWARDEN_MACHINE

answer=$("$tool" status 2>&1 || true)
if [[ $answer != "Lidwarden isn't running" ]]; then
  echo "unexpected answer: $answer" >&2
  exit 1
fi

# Median wall time in milliseconds of 20 runs.
median_ms() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N -i --warmup 3 --runs 20 --export-json "$work/h.json" "$1" >/dev/null 2>&1
    grep -o '"median": *[0-9.e+-]*' "$work/h.json" | head -1 | awk '{ printf "%.2f", $2 * 1e3 }'
  else
    local times=() begin end
    for ((i = 0; i < 20; i++)); do
      begin=$(date +%s%N)
      $1 >/dev/null 2>&1 || true
      end=$(date +%s%N)
      times+=($(((end - begin) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", (a[10] + a[11]) / 2 / 1000 }'
  fi
}

status=$(median_ms "$tool status")
floor=$(median_ms "/bin/true")
echo "lidwarden status, no app: median ${status} ms (20 runs)"
echo "/bin/true:                median ${floor} ms (20 runs)"
if [[ -e $work/Lidwarden ]]; then
  echo "the tool created $work/Lidwarden" >&2
  exit 1
fi
echo "no data folder was created"
