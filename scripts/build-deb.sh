#!/usr/bin/env bash
# Builds the Debian packages of a station from this tree into dist/:
# tavrix-server_<version>-<revision>_<arch>.deb and tavrix-schemalift_<version>-<revision>_<arch>.deb.
#   scripts/build-deb.sh [--revision N] [--no-setup] [-DNAME=VALUE ...]
# --revision sets the Debian revision (default 1), --no-setup skips the apt set-up of a machine
# prepared by scripts/setup-debian.sh; -D options go to CMake (deployment values). The build is
# the project's own, in build-deb/, with a station's broadcast address.
set -euo pipefail
cd "$(dirname "$0")/.."

revision=1
setup=1
cmake_options=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --revision) revision=${2:?"--revision needs a number"}; shift 2 ;;
    --no-setup) setup=0; shift ;;
    -D*) cmake_options+=("$1"); shift ;;
    *) echo "usage: $0 [--revision N] [--no-setup] [-DNAME=VALUE ...]" >&2; exit 2 ;;
  esac
done

((setup)) && scripts/setup-debian.sh
# Objects are cached by content, so the tests' build in build/ serves this one too.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_WERROR=ON \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DTAVRIX_BROADCAST_ADDRESS=255.255.255.255 -DTAVRIX_PACKAGE_REVISION="$revision" \
  "${cmake_options[@]}" >/dev/null
cmake --build build-deb -j2 --target TavrixServerLib tavrix-service setup-keys Schemalift \
  package_files
# dist/ holds the packages of the last build only, so "apt install ./dist/tavrix-server_*.deb"
# names one.
rm -rf dist build-deb/_CPack_Packages
mkdir -p dist
(cd build-deb && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/*.deb
