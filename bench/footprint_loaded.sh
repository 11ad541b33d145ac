#!/usr/bin/env bash
# The idle app's cost with a realistic load to watch: 500 idle processes, a running
# "claude" and a session tree of about 20,000 entries under its home.
# Usage: bench/footprint_loaded.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
source bench/loaded_machine.sh
# Processes are read in full every tick for their first 30 seconds; the idle machine's
# steady state starts after that.
FOOTPRINT_WARMUP=35 bench/footprint.sh "$seconds" USERPROFILE="$work/home"
