#!/usr/bin/env bash
# The idle app beside the floor of its watch, in one run on the same machine: 500 idle
# processes, a running "claude" and a session tree of about 20,000 entries. The floor
# program (bench/floor/required_reads.cpp) does only the reads the watch cannot skip:
# a CPU-clock read per process every 2 s and a stat of every tree entry once a minute.
# Prints each one's share of one core, the ratio, and the app's resident memory; a second
# floor also writes the heartbeat file every tick, the one write the app must make.
# With --tray the app exports its tray icon and menu to a session bus of the script's own,
# where a stand-in StatusNotifierWatcher (python3-dbusmock) takes its registration.
# With --private both run in a process namespace of their own (unshare, as root), so they
# watch only the load and each other, not the rest of the machine. With --idle there is no
# load: an empty session folder and whatever else runs.
# LW_APP names another build of the app to measure (an earlier one, say).
# Usage: bench/footprint_floor.sh [--private] [--idle] [--tray] [seconds]   (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
tray=0
rest=()
for a in "$@"; do [ "$a" = --private ] || rest+=("$a"); done
while [ $# -gt 0 ]; do
  case "$1" in
    --private) exec unshare --pid --fork --mount-proc "$0" "${rest[@]}" ;;
    --idle) export LOAD_IDLE=1; shift ;;
    --tray) tray=1; shift ;;
    *) break ;;
  esac
done
seconds="${1:-600}"
app=${LW_APP:-build/release/lidwarden-app}
floor=build/release/bench/lidwarden_floor
[ -x "$app" ] && [ -x "$floor" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }

source bench/loaded_machine.sh

session=(DBUS_SESSION_BUS_ADDRESS=)
if [ $tray -eq 1 ]; then
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  address=$(echo "$bus" | sed -n 1p); pids+=($(echo "$bus" | sed -n 2p))
  DBUS_SESSION_BUS_ADDRESS="$address" /usr/bin/python3 -m dbusmock org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher & pids+=($!)
  sleep 2
  gdbus call --address "$address" --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher RegisterStatusNotifierItem s '' '' >/dev/null
  session=(DBUS_SESSION_BUS_ADDRESS="$address")
fi

env "${session[@]}" APPDATA="$work" XDG_RUNTIME_DIR="$work" USERPROFILE="$work/home" "$app" & app_pid=$!; pids+=($app_pid)
"$floor" "$tree" & floor_pid=$!; pids+=($floor_pid)
mkdir -p "$work/floor-heartbeat"
"$floor" --heartbeat "$work/floor-heartbeat" "$tree" & beat_pid=$!; pids+=($beat_pid)
# Processes are read in full every tick for their first 30 seconds.
sleep 35

# Time on a processor in nanoseconds, every thread of the process together.
cpu() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
a0=$(cpu "$app_pid"); f0=$(cpu "$floor_pid"); b0=$(cpu "$beat_pid"); t0=$(date +%s.%N)
sleep "$seconds"
a1=$(cpu "$app_pid"); f1=$(cpu "$floor_pid"); b1=$(cpu "$beat_pid"); t1=$(date +%s.%N)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$app_pid/status")
processes=$(ls -d /proc/[0-9]* | wc -l)
awk -v a0="$a0" -v a1="$a1" -v f0="$f0" -v f1="$f1" -v b0="$b0" -v b1="$b1" -v t0="$t0" -v t1="$t1" -v rss="$rss" -v n="$processes" 'BEGIN {
  app = 100 * (a1 - a0) / 1e9 / (t1 - t0); floor = 100 * (f1 - f0) / 1e9 / (t1 - t0)
  printf "processes listed: %d\n", n
  printf "app:   %.3f %% of one core over %.0f s, %.2f MiB resident\n", app, t1 - t0, rss / 1024
  printf "floor: %.3f %% of one core (a clock read per process every 2 s, the tree once a minute)\n", floor
  if (floor > 0) printf "app / floor: %.2f\n", app / floor
  beat = 100 * (b1 - b0) / 1e9 / (t1 - t0)
  printf "floor with the heartbeat: %.3f %% of one core (the same, and the heartbeat file written every tick)\n", beat
  if (beat > 0) printf "app / floor with the heartbeat: %.2f\n", app / beat
}'
