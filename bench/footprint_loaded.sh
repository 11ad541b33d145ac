#!/usr/bin/env bash
# The idle app's cost with a realistic load to watch: 500 idle processes, a running
# "claude" and a session tree of about 20,000 entries under its home.
# Usage: bench/footprint_loaded.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
python3 - "$work/home/.claude/projects" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(20):
    for b in range(10):
        d = os.path.join(root, f'p{a}', f's{b}')
        os.makedirs(d, exist_ok=True)
        for c in range(97):
            open(os.path.join(d, f'f{c}.jsonl'), 'w').close()
PY
for _ in $(seq 500); do sleep 3600 & pids+=($!); done
cp /bin/sleep "$work/claude"
"$work/claude" 3600 & pids+=($!)
# Processes are read in full every tick for their first 30 seconds; the idle machine's
# steady state starts after that.
FOOTPRINT_WARMUP=35 bench/footprint.sh "$seconds" USERPROFILE="$work/home"
