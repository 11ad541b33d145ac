# Sourced by the footprint scripts: the load an idle app watches on a busy laptop. Sets
# `work` (a temporary folder removed on exit), `tree` (a session tree of about 20,000
# entries under $work/home) and `pids` (500 idle processes and a running "claude", all
# ended on exit).
# LOAD_PROCESSES: how many idle processes (default 500); LOAD_IDLE=1: none of the load,
# only an empty session folder (the idle machine as it is).
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
tree="$work/home/.claude/projects"
mkdir -p "$tree"
if [ "${LOAD_IDLE:-0}" != 1 ]; then
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(20):
    for b in range(10):
        d = os.path.join(root, f'p{a}', f's{b}')
        os.makedirs(d, exist_ok=True)
        for c in range(97):
            open(os.path.join(d, f'f{c}.jsonl'), 'w').close()
PY
  for _ in $(seq "${LOAD_PROCESSES:-500}"); do sleep 3600 & pids+=($!); done
  cp /bin/sleep "$work/claude"
  "$work/claude" 3600 & pids+=($!)
fi
