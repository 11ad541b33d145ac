#!/usr/bin/env bash
# What `lidwarden hook claude-code working` costs the agent that runs it, next to
# /bin/true (the cost of starting any program) started the same way. Prints the median of
# 100 runs of each and the target: at most 1.5 x /bin/true + 10 ms.
#
#   bench/hook_vs_true.sh [build folder]    (default: build/release)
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
# The hook makes $work/Lidwarden/agent-events itself; no app runs.
export APPDATA=$work
unset LIDWARDEN_MACHINE

"$tool" hook claude-code working </dev/null
if ! ls "$work"/Lidwarden/agent-events/claude-code-*.json >/dev/null 2>&1; then
  echo "the hook wrote no event into $work/Lidwarden/agent-events" >&2
  exit 1
fi

runs=100
# Median wall time in milliseconds; standard input is empty (hyperfine gives each run
# /dev/null), as when a hook gets nothing.
median_ms() {
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/h.json" "$1" >/dev/null 2>&1
    grep -o '"median": *[0-9.e+-]*' "$work/h.json" | head -1 | awk '{ printf "%.2f", $2 * 1e3 }'
  else
    local times=() begin end
    for ((i = 0; i < runs; i++)); do
      begin=$(date +%s%N)
      $1 </dev/null >/dev/null 2>&1 || true
      end=$(date +%s%N)
      times+=($(((end - begin) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n |
      awk -v n="$runs" '{ a[NR] = $1 } END { printf "%.2f", (a[int(n / 2)] + a[int(n / 2) + 1]) / 2 / 1000 }'
  fi
}

hook=$(median_ms "$tool hook claude-code working")
floor=$(median_ms "/bin/true")
target=$(awk -v t="$floor" 'BEGIN { printf "%.2f", 1.5 * t + 10 }')
echo "lidwarden hook claude-code working: median ${hook} ms ($runs runs)"
echo "/bin/true:                          median ${floor} ms ($runs runs)"
echo "target (1.5 x /bin/true + 10 ms):   ${target} ms"
if awk -v h="$hook" -v t="$target" 'BEGIN { exit !(h <= t) }'; then
  echo "within the target"
else
  echo "over the target" >&2
  exit 1
fi
