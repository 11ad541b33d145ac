#!/usr/bin/env bash
# What `lidwarden hook claude-code working` costs the agent that runs it, next to
# /bin/true (the cost of starting any program) started the same way. Prints the median of
# 100 runs of each and the target: at most 1.5 x /bin/true + 10 ms.
#
#   bench/hook_vs_true.sh [build folder]    (default: build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/median.sh"
# The hook makes $work/Lidwarden/agent-events itself; no app runs.
export APPDATA=$work
unset LIDWARDEN_MACHINE

"$tool" hook claude-code working </dev/null
if ! ls "$work"/Lidwarden/agent-events/claude-code-*.json >/dev/null 2>&1; then
  echo "the hook wrote no event into $work/Lidwarden/agent-events" >&2
  exit 1
fi

runs=100
hook=$(median_ms "$runs" "$tool hook claude-code working")
floor=$(median_ms "$runs" "/bin/true")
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
