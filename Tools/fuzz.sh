#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each for the given seconds.
# Usage: Tools/fuzz.sh [seconds per target, default 60] [target...]
#   VELMORA_FUZZ_JOBS  targets run at once (default: one per processor, at most one per 3 GiB)
#   VELMORA_JOBS       compile jobs (default: all cores)
# Corpora grow in build-fuzz/fuzz/corpus/<target> from run to run; findings (crash-*, leak-*,
# timeout-*, oom-*) land in build-fuzz/fuzz/findings/<target>/ and fail the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build_dir="${VELMORA_FUZZ_BUILD:-$root/build-fuzz}"
# Each target is one process on one processor, held under 2.5 GiB by -rss_limit_mb.
memory_gib=$(( $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / 1048576 ))
jobs=$(nproc)
if (( memory_gib / 3 < jobs )); then
  jobs=$(( memory_gib / 3 > 0 ? memory_gib / 3 : 1 ))
fi
jobs="${VELMORA_FUZZ_JOBS:-$jobs}"

bash "$root/Tools/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target fuzz-targets --parallel "${VELMORA_JOBS:-$(nproc)}"
# VELMORA_TEST_STEPS=build builds the targets and runs none (CI builds them beside another stage).
if [[ "${VELMORA_TEST_STEPS:-}" == build ]]; then
  exit 0
fi

if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build_dir/fuzz-targets.txt"; fi
work="$build_dir/fuzz"
mkdir -p "$work/logs"

run_one() {
  local name="$1" binary="$build_dir/Source/Fuzz/fuzz-$1"
  local seeds="$work/seeds/$name" corpus="$work/corpus/$name" findings="$work/findings/$name"
  rm -rf "$seeds"
  mkdir -p "$corpus" "$findings"
  VELMORA_FUZZ_SEED_DIR="$seeds" "$binary" >/dev/null || return
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds" >"$work/logs/$name.log" 2>&1
}

# Each run writes its own exit status: a status taken from `wait <pid>` is lost once `wait -n`
# has reaped that job, and the id may belong to another process by then.
rm -rf "$work/status"
mkdir -p "$work/status"
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  {
    if run_one "$name"; then rc=0; else rc=$?; fi
    echo "$rc" >"$work/status/$name"
  } &
done
wait

status=0
for name in "${targets[@]}"; do
  if [ "$(cat "$work/status/$name" 2>/dev/null)" = 0 ]; then result=ok; else result=FINDING; status=1; fi
  log="$work/logs/$name.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  printf '%-20s %-8s executions %-10s coverage %-6s features %s\n' \
    "$name" "$result" "${execs:-?}" "${cov:-?}" "${ft:-?}"
  if [ "$result" != ok ]; then
    grep -m1 -E 'ERROR|SUMMARY|fuzz property failed|==[0-9]+==' "$log" || true
    echo "  log: $log; input: $(ls "$work/findings/$name" | head -1)"
  fi
done
exit "$status"
