#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs the system: on a desktop, a
# relay server (unless the lab already has one) and a Client window; without a
# display, a headless demo (server, presenter, viewer on private X displays)
# whose viewer screenshot lands in build/demo/viewer.png.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh --run
# A fresh build folder gets the programs, the demo and the discovery probe
# only, which need none of the tests' packages; one that ./test.sh set up
# keeps its tests.
build_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_DEMO=ON)
[[ -f build/CMakeCache.txt ]] || build_options+=(-DENABLE_TESTS=OFF)
./scripts/build.sh build "${build_options[@]}"

server_running() {
  # Something on this machine listens on the stream port already.
  ss -Hltn 'sport = :9520' 2>/dev/null | grep -q .
}

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec ./scripts/run-desktop.sh build/bin
else
  echo "run: no display; running the headless demo (server, presenter and viewer on private X displays)"
  rm -rf build/demo
  mkdir -p build/demo
  # A private network namespace keeps the fixed ports off this machine's
  # network; where that is not permitted the demo uses them directly.
  status=0
  ./scripts/netns-run.sh ./build/bin/HeadlessDemo build/demo || status=$?
  if [[ $status -eq 77 ]]; then
    if server_running; then
      echo "run: a server already runs here; the demo's clients may find it instead of their own"
    fi
    status=0
    ./build/bin/HeadlessDemo build/demo || status=$?
  fi
  if [[ $status -eq 0 ]]; then
    echo "run: the viewer's screenshot is build/demo/viewer.png"
  else
    echo "run: the demo failed (exit $status); logs are in build/demo/"
  fi
  exit $status
fi
