#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run.sh BUILD SECONDS CORPORA: builds the fuzz targets into BUILD (clang,
# ASan+UBSan), writes the seed corpora, replays every case under
# fuzz/regressions/, then fuzzes each target for SECONDS, FUZZ_JOBS (2) at a
# time, its corpus kept in CORPORA/<target>. Exits non-zero on any crash,
# leak, hang or sanitizer report, after printing the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 seconds=$2 corpora=$3
jobs=${FUZZ_JOBS:-2}
targets=(frame_reader hub lab_gate discovery server_ip_file nal_scan decode nv12 lab_key lab_handshake
         rtp_receiver)

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
# The whole tree is configured; only the fuzz targets and what they drive
# are built.
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DENABLE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target fuzz_targets

out="$build/fuzz-run"
rm -rf "$out" "$build/seeds"
mkdir -p "$out/artifacts" "$corpora"
"$build/bin/fuzz_seeds" "$build/seeds" 2> "$out/seeds.log" || { cat "$out/seeds.log"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

show_failure() {  # target log
  echo "FAIL: fuzz_$1 (log $2)"
  grep -E "ERROR|SUMMARY|runtime error|^[a-zA-Z0-9 _.]+: .*" "$2" | grep -v -E "^(INFO|#|Decoder|Encoder)" \
    | head -20 || true
  for crash in "$out/artifacts/$1"-*; do
    [[ -e "$crash" ]] || continue
    echo "input: $crash ($(stat -c %s "$crash") bytes); replay with $build/bin/fuzz_$1 $crash"
    xxd "$crash" | head -8
  done
}

status=0
echo "replaying the regression cases"
for t in "${targets[@]}"; do
  cases=(fuzz/regressions/"$t"/*)
  [[ -e "${cases[0]}" ]] || continue
  if ! "$build/bin/fuzz_$t" -artifact_prefix="$out/artifacts/$t-" "${cases[@]}" \
      > "$out/$t-regressions.log" 2>&1; then
    show_failure "$t" "$out/$t-regressions.log"
    status=1
  fi
done
[[ $status -eq 0 ]] || exit 1

fuzz_one() {
  local t=$1 corpus="$corpora/$1"
  mkdir -p "$corpus"
  local inputs=("$corpus" "$build/seeds/$t")
  [[ -d "fuzz/regressions/$t" ]] && inputs+=("fuzz/regressions/$t")
  if "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "${inputs[@]}" \
      > "$out/$t.log" 2>&1; then
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$t.log")
    echo "fuzz_$t: $runs runs, $rate per second, corpus of $(ls "$corpus" | wc -l)"
  else
    show_failure "$t" "$out/$t.log"
    return 1
  fi
}
export -f fuzz_one show_failure
export build seconds corpora out

echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}' || status=1
exit $status
