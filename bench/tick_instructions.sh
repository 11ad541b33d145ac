#!/usr/bin/env bash
# Instructions per idle tick, counted by callgrind (repeatable whatever else the machine
# does), for the app and the floor program (bench/floor/required_reads.cpp) in one run:
# each tick is a dump of its own, the first ticks (the warm-up) are left out, and the rest
# give the median, the mean and, for the app, the functions' shares of its own code.
#
# Valgrind 3.19 lacks pidfd_open, so the app would take its path for kernels without
# pidfds; the shim (bench/valgrind/pidfd_shim.cpp) gives it the path a real kernel takes.
# --fallback counts the path without pidfds instead.
# --private runs all of it in a process namespace of its own beside EXTRA idle processes
# (default 300), so only they are seen; otherwise the machine as it is.
# LW_APP names another build of the app to count; LW_TICKS_KEEP a folder for the app's dumps.
# Usage: bench/tick_instructions.sh [--private [EXTRA]] [--fallback] [ticks]   (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."
fallback=0
private=0
extra=300
while [ $# -gt 0 ]; do
  case "$1" in
    --private)
      private=1; shift
      if [[ ${1:-} =~ ^[0-9]+$ ]] && [ $# -gt 1 ]; then extra=$1; shift; fi ;;
    --fallback) fallback=1; shift ;;
    *) break ;;
  esac
done
ticks="${1:-40}"
if [ $private -eq 1 ] && [ "${LW_TICKS_INSIDE:-0}" != 1 ]; then
  args=(); [ $fallback -eq 1 ] && args+=(--fallback)
  LW_TICKS_INSIDE=1 LW_TICKS_EXTRA=$extra exec unshare --pid --fork --mount-proc "$0" "${args[@]}" "$ticks"
fi
app=${LW_APP:-build/release/lidwarden-app}
floor=build/release/bench/lidwarden_floor
shim=$PWD/build/release/bench/liblidwarden_pidfd_shim.so
[ -x "$app" ] && [ -x "$floor" ] && [ -f "$shim" ] || { cmake --preset release >/dev/null && cmake --build --preset release >/dev/null; }
skip=8

work=$(mktemp -d)
pids=()
cleanup() {
  if ((${#pids[@]})); then kill "${pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -p "$work/home/.claude/projects" "$work/app" "$work/floor" "$work/beat" "$work/beat-dir"
for _ in $(seq "${LW_TICKS_EXTRA:-0}"); do sleep 36000 & pids+=($!); done
# Processes are read in full every tick for their first 30 seconds: the extra ones are
# old by the time the counted ticks begin.
[ "${LW_TICKS_EXTRA:-0}" -gt 0 ] && sleep 31

preload=()
[ $fallback -eq 0 ] && preload=(LD_PRELOAD="$shim")
cg=(valgrind --tool=callgrind --collect-atstart=no)
env APPDATA="$work" XDG_RUNTIME_DIR="$work" USERPROFILE="$work/home" DBUS_SESSION_BUS_ADDRESS= "${preload[@]}" \
  "${cg[@]}" '--toggle-collect=lw::Engine::tick(long)' '--dump-after=lw::Engine::tick(long)' \
  --callgrind-out-file="$work/app/out" "$app" >"$work/app.log" 2>&1 & pids+=($!)
"${cg[@]}" --toggle-collect=floor_tick --dump-after=floor_tick --callgrind-out-file="$work/floor/out" \
  "$floor" "$work/home/.claude/projects" >"$work/floor.log" 2>&1 & pids+=($!)
"${cg[@]}" --toggle-collect=floor_tick --dump-after=floor_tick --callgrind-out-file="$work/beat/out" \
  "$floor" --heartbeat "$work/beat-dir" "$work/home/.claude/projects" >"$work/beat.log" 2>&1 & pids+=($!)
# Waiting without starting a process (no command substitution, no ls): each new process
# would be a change the counted ticks see.
shopt -s nullglob
mkfifo "$work/pause"
exec {pause}<>"$work/pause"
dumps() { local files=("$1"/out.*); n=${#files[@]}; }
for ((i = 0; i < (ticks + skip) * 4 + 60; i++)); do
  done_all=1
  for d in app floor beat; do dumps "$work/$d"; [ "$n" -ge $((ticks + skip)) ] || done_all=0; done
  [ $done_all -eq 1 ] && break
  read -r -t 1 -u "$pause" _ || true
done
processes=$(ls -d /proc/[0-9]* | wc -l)
# LW_TICKS_KEEP=DIR keeps the app's dumps there, for callgrind_annotate.
if [ -n "${LW_TICKS_KEEP:-}" ]; then mkdir -p "$LW_TICKS_KEEP" && cp "$work"/app/out.* "$LW_TICKS_KEEP"/; fi
summary() { python3 bench/valgrind/callgrind_ticks.py "$skip" "$2" $(ls "$1"/out.* | sort -t. -k2 -n | head -n $((ticks + skip))); }
path="the pidfd path (through the shim)"; [ $fallback -eq 1 ] && path="the path without pidfds"
echo "processes listed: $processes; app on $path"
echo "app:"; summary "$work/app" 15
echo "floor (a clock read per process, the tree once a minute):"; summary "$work/floor" 0
echo "floor with the heartbeat:"; summary "$work/beat" 0
median() { summary "$1" 0 | sed -n 's/.*median: \([0-9,]*\).*/\1/p' | tr -d ,; }
awk -v a="$(median "$work/app")" -v f="$(median "$work/floor")" -v b="$(median "$work/beat")" 'BEGIN {
  if (f > 0) printf "app / floor (medians): %.1f\n", a / f
  if (b > 0) printf "app / floor with the heartbeat (medians): %.1f\n", a / b
}'
