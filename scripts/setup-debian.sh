#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing Tavrix Server need.
# Packages already present are left alone, so a prepared machine needs no network.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libpoco-dev libssl-dev openssl googletest libgtest-dev libgmock-dev
          libbenchmark-dev firebird3.0-server-core firebird3.0-utils firebird3.0-server
          firebird-dev libfbclient2 qt6-base-dev libjpeg62-turbo-dev
          iproute2
          chromium)  # the browser test of the administrative pages
# The README's discovery and broadcast examples on the demo station.
packages+=(socat netcat-openbsd)
# The HTTP front: Boost.Beast and Asio, header-only.
packages+=(libboost1.81-dev)
# run-tests.sh compiles through the compiler cache: CI builds three configurations.
packages+=(ccache)
# The Debian packages: scripts/build-deb.sh (CPack's dependencies through dpkg-shlibdeps) and
# their test in CI (lintian, systemd-analyze, curl).
packages+=(dpkg-dev lintian systemd curl)
# scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes, and the symbolizer of their
# reports.
packages+=(clang-14 libclang-rt-14-dev llvm-14)
# CI checks the C++ files' format.
packages+=(clang-format)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
