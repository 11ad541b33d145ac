#!/usr/bin/env bash
# How long `lidwarden status` takes to say "Lidwarden isn't running" when no app runs,
# next to /bin/true (the cost of starting any program) in the same run. Prints the
# median of 20 runs of each, and checks that the tool created no data folder.
#
#   bench/status_not_running.sh [build folder]    (default: build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/median.sh"
# The app's data folder would be $work/Lidwarden; nothing runs there.
export APPDATA=$work
unset LIDWARDEN_MACHINE

answer=$("$tool" status 2>&1 || true)
if [[ $answer != "Lidwarden isn't running" ]]; then
  echo "unexpected answer: $answer" >&2
  exit 1
fi

status=$(median_ms 20 "$tool status")
floor=$(median_ms 20 "/bin/true")
echo "lidwarden status, no app: median ${status} ms (20 runs)"
echo "/bin/true:                median ${floor} ms (20 runs)"
if [[ -e $work/Lidwarden ]]; then
  echo "the tool created $work/Lidwarden" >&2
  exit 1
fi
echo "no data folder was created"
