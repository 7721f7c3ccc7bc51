#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# RunBuildTest.sh SOURCE DIR: configures SOURCE into DIR as run.sh configures
# a fresh build folder (the options below are run.sh's), with the tests' CMake
# packages made unfindable, and checks that the build holds the two programs,
# the headless demo and the discovery probe, and no test.
set -euo pipefail
src=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
if ! cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DENABLE_DEMO=ON -DENABLE_TESTS=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
     >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"
  echo "FAIL: run.sh's configure needs a test package"
  exit 1
fi
targets=$(ninja -C "$dir" -t targets all)
status=0
for program in Server Client HeadlessDemo DiscoveryProbe; do
  grep -q "^bin/$program:" <<<"$targets" || { echo "FAIL: no $program in run.sh's build"; status=1; }
done
tests=$(grep -E '^bin/[A-Za-z0-9_]*_(test|tests|bench)[A-Za-z0-9_]*:' <<<"$targets" || true)
[[ -z "$tests" ]] || { echo "FAIL: run.sh's build holds tests:"; echo "$tests"; status=1; }
[[ $status -ne 0 ]] || echo "run.sh's build: Server, Client, HeadlessDemo, DiscoveryProbe, no test"
exit "$status"
