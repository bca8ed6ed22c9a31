#!/usr/bin/env bash
# Builds everything and runs every test with ctest; ends with ctest's summary.
#   ./run-tests.sh                              the normal build (build/)
#   ./run-tests.sh --sanitize address|thread    the same suite in a sanitizer build (build-asan/,
#                                               build-tsan/; address includes undefined)
#   ./run-tests.sh ... --label concurrency      only the tests of that ctest label
set -euo pipefail
cd "$(dirname "$0")"

sanitize=""
label=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --sanitize) sanitize=${2:?"--sanitize needs address or thread"}; shift 2 ;;
    --label) label=${2:?"--label needs a ctest label"}; shift 2 ;;
    *) echo "usage: $0 [--sanitize address|thread] [--label LABEL]" >&2; exit 2 ;;
  esac
done
case $sanitize in
  "") build_dir=build ;;
  address) build_dir=build-asan ;;
  thread) build_dir=build-tsan ;;
  *) echo "--sanitize takes address or thread" >&2; exit 2 ;;
esac

scripts/setup-debian.sh
# Objects are cached by content, so checkouts in other folders share them.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
# The sanitizer builds run the tests only: the benchmarks are left out.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_WERROR=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DTAVRIX_SANITIZE="$sanitize" -DTAVRIX_BUILD_BENCH="$([[ -n $sanitize ]] && echo OFF || echo ON)" \
  >/dev/null
# The thread sanitizer suite builds only the programs of the tests it runs.
targets=()
[[ $label == concurrency ]] && targets=(--target concurrency_tests)
cmake --build "$build_dir" -j2 "${targets[@]}"
# The client/server database tests talk to a Firebird server of their own on 127.0.0.1:3050.
scripts/firebird-server.sh start
trap 'scripts/firebird-server.sh stop' EXIT
ctest --test-dir "$build_dir" --output-on-failure -j2 ${label:+-L "$label"}
