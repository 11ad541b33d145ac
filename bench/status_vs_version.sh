#!/usr/bin/env bash
# How long `lidwarden status` takes against a running app, next to `lidwarden --version`
# (the tool's own start and end, asking nothing) in the same run: the median of 50 runs
# of each. The app is the release build on the real machine, in a data folder of its own.
#
#   bench/status_vs_version.sh [build folder]    (default: build/release)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/median.sh"
export APPDATA=$work XDG_RUNTIME_DIR=$work USERPROFILE=$work DBUS_SESSION_BUS_ADDRESS=
unset LIDWARDEN_MACHINE
"$build/lidwarden-app" >/dev/null 2>&1 & app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
# Answered once its first tick wrote the heartbeat.
for _ in $(seq 100); do
  "$tool" status >/dev/null 2>&1 && break
  sleep 0.1
done
"$tool" status >/dev/null || { echo "the app does not answer" >&2; exit 1; }

status=$(median_ms 50 "$tool status")
version=$(median_ms 50 "$tool --version")
echo "lidwarden status, app running: median ${status} ms (50 runs)"
echo "lidwarden --version:           median ${version} ms (50 runs)"
awk -v s="$status" -v v="$version" 'BEGIN { printf "status / --version: %.2f\n", s / v }'
