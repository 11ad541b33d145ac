# Shared by the scripts that time one command of the companion tool beside /bin/true.
# Source it after setting `root`; it sets `tool` (the built `lidwarden`, from the build
# folder given as the script's first argument) and `work` (a temporary folder that is
# removed at exit), and defines `median_ms RUNS COMMAND`.

build=${1:-$root/build/release}
tool=$build/lidwarden
if [[ ! -x $tool ]]; then
  echo "no $tool: run cmake --preset release && cmake --build --preset release --target lidwarden" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Median wall time in milliseconds of RUNS runs of COMMAND, each with an empty standard
# input (hyperfine gives every run /dev/null) and its exit code ignored.
median_ms() {
  local runs=$1 command=$2
  if command -v hyperfine >/dev/null; then
    hyperfine -N -i --warmup 3 --runs "$runs" --export-json "$work/h.json" "$command" >/dev/null 2>&1
    grep -o '"median": *[0-9.e+-]*' "$work/h.json" | head -1 | awk '{ printf "%.2f", $2 * 1e3 }'
  else
    local times=() begin end
    for ((i = 0; i < runs; i++)); do
      begin=$(date +%s%N)
      $command </dev/null >/dev/null 2>&1 || true
      end=$(date +%s%N)
      times+=($(((end - begin) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n |
      awk -v n="$runs" '{ a[NR] = $1 } END { printf "%.2f", (a[int((n + 1) / 2)] + a[int(n / 2) + 1]) / 2 / 1000 }'
  fi
}
