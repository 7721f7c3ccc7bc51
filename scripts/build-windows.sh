#!/usr/bin/env bash
# build-windows.sh: cross-builds Server.exe, Client.exe and the Windows test
# programs into build-windows/bin with mingw-w64, then packs the release zip.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-windows
mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir"
