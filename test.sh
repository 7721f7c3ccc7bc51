#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test: the normal build,
# then an ASan+UBSan build and a TSan build of the threaded parts.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh --test

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build"
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_TESTS=ON
echo "== tests"
ctest --test-dir build -j "$jobs" --timeout 600

echo "== ASan+UBSan build"
./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DENABLE_BENCH=OFF
echo "== ASan+UBSan tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan -j "$jobs" --timeout 900 -LE nosan

echo "== TSan build"
./scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DENABLE_BENCH=OFF
echo "== TSan tests"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan -j "$jobs" --timeout 900 -L tsan

for stage in scripts/stages/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "== stage $(basename "$stage" .sh)"
  "$stage"
done
