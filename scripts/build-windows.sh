#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# build-windows.sh: cross-builds Server.exe, Client.exe and the Windows test
# programs into build-windows/bin with mingw-w64, then packs the release zip
# build-windows/Vantrel-VERSION-windows.zip (VERSION from CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-windows
toolchain=cmake/mingw-w64-x86_64.cmake
mkdir -p "$dir"
# A folder configured with another toolchain file or other flags keeps them
# in its cache (and builds programs that need DLLs the prefix lacks): start
# its configuration afresh whenever they change.
# The folder list is cached too: a new default list starts afresh as well.
setup=$(cat "$toolchain" cmake/WindowsGTest.cmake; cat cmake/Options.cmake
        printf '%s\n' "$@")
setup_hash=$(printf '%s' "$setup" | sha256sum | cut -d' ' -f1)
if [[ $(cat "$dir/setup.hash" 2>/dev/null) != "$setup_hash" ]]; then
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
echo "$setup_hash" > "$dir/setup.hash"
cmake --build "$dir"

# The release zip: the programs and a Korean/English README.txt (UTF-8 with
# a byte order mark and CR LF line ends, as Notepad likes it).
stage=$dir/package/Vantrel
rm -rf "$dir/package" && mkdir -p "$stage"
for program in Server.exe Client.exe; do
  [[ -e $dir/bin/$program ]] && cp "$dir/bin/$program" "$stage/"
done
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' docs/windows/README.txt; } > "$stage/README.txt"
sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_name=Vantrel-$version-windows.zip
rm -f "$dir"/Vantrel-*windows.zip
(cd "$dir/package" && zip -qr "../$zip_name" Vantrel)
echo "build-windows.sh: $dir/$zip_name"
