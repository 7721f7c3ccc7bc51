#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The libFuzzer targets under fuzz/: regression cases replayed, then each
# target fuzzed for FUZZ_SECONDS (20) under ASan+UBSan, two at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if ! command -v clang++-14 > /dev/null ||
    ! echo "$probe" | clang++-14 -fsanitize=fuzzer,address -x c++ - -o /dev/null 2> /dev/null; then
  echo "SKIP: clang++-14 with libFuzzer (libclang-rt-14-dev) is not installed"
  exit 0
fi
exec fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}" build-fuzz/corpus
