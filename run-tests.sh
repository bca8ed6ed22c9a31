#!/usr/bin/env bash
# Builds everything and runs every test with ctest; ends with ctest's summary.
#   ./run-tests.sh                 the normal build (build/)
#   ./run-tests.sh --sanitize address|thread   the same suite in a sanitizer build
set -euo pipefail
cd "$(dirname "$0")"

sanitize=""
if [[ ${1:-} == --sanitize ]]; then
  sanitize=${2:?"--sanitize needs address or thread"}
fi
build_dir=build${sanitize:+-$sanitize}

scripts/setup-debian.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_WERROR=ON \
  -DTAVRIX_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j2
# The client/server database tests talk to a Firebird server of their own on 127.0.0.1:3050.
scripts/firebird-server.sh start
trap 'scripts/firebird-server.sh stop' EXIT
ctest --test-dir "$build_dir" --output-on-failure -j2
