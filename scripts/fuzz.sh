#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each for
# TAVRIX_FUZZ_SECONDS (default 60) from its seed inputs in fuzz/corpus/<target>/, two at a time.
# Prints one line per target and fails when any target found a crash, a sanitizer report, a leak
# or a hang; its input and log stay in build-fuzz/fuzz-runs/<target>/.
#   scripts/fuzz.sh              every target
#   scripts/fuzz.sh TARGET...    only these
# Each target runs in a network namespace of its own with loopback only: the update check goes
# wherever its manifest says, and nothing may leave this computer.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${TAVRIX_FUZZ_SECONDS:-60}
build_dir=build-fuzz
runs=$build_dir/fuzz-runs
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

scripts/setup-debian.sh
# Objects are cached by content, so checkouts in other folders share them.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DTAVRIX_FUZZ=ON \
  -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF >/dev/null
started=$SECONDS
cmake --build "$build_dir" -j2 --target "${targets[@]}"
echo "fuzz targets built in $((SECONDS - started)) s"

# The targets write files on every input: their scratch folders lie in memory.
scratch=$(mktemp -d "$([[ -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tavrix-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

# Runs one target; its outcome line goes to its run folder.
run_target() {
  local target=$1
  local run=$runs/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/found" "$scratch/$target"
  # New inputs go to the run's own corpus; the seeds in the tree stay as they are.
  local status=0
  TMPDIR=$scratch/$target unshare --net --map-root-user \
    sh -c 'ip link set lo up && exec "$0" "$@"' "$build_dir/bin/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$run/found/" "$run/corpus" "fuzz/corpus/$target" >"$run/log" 2>&1 ||
    status=$?
  local report
  report=$(grep -m1 -E 'ERROR: |runtime error:|broken promise|ALARM:|^SUMMARY: ' "$run/log" || true)
  if ((status == 0)) && [[ -z $report ]]; then
    local inputs
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log")
    echo "$target: passed, ${inputs:-?} inputs in $seconds s" >"$run/outcome"
  else
    echo "$target: FAILED (exit $status) ${report:-see the log}; input and log in $run/" \
      >"$run/outcome"
  fi
}

started=$SECONDS
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= 2)); do wait -n || true; done
  run_target "$target" &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  outcome=$(cat "$runs/$target/outcome")
  echo "$outcome"
  if [[ $outcome == *": passed"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    tail -n 40 "$runs/$target/log" | sed "s/^/  $target| /"
  fi
done
echo "fuzzing took $((SECONDS - started)) s"
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
