#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# wine-run.sh PROGRAM.exe [ARGS...]: runs a Windows program under Wine
# (wine64 from Debian's wine64 package) in the project's Wine prefix. The
# prefix is made once by "wineboot -i" under build-windows/ (WINE_PREFIX_DIR
# overrides) with NanumGothic linked behind the dialog fonts, so menus and
# message boxes show Korean, and standing in for the window's face "맑은 고딕"
# (Malgun Gothic, which no Wine prefix has), so the window's own texts do
# too, whatever other fonts the system holds. A prefix made by another
# version of this script is made afresh. Exits 77 (a skip for ctest) where Wine cannot
# start. Run it inside scripts/wine-session.sh for a private Wine session.
# "wine-run.sh --prefix" only makes the prefix and prints its path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
prefix=${WINE_PREFIX_DIR:-$here/../build-windows/wineprefix}
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
# No Mono or Gecko installer prompts: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine's H.264 decoder transform runs a GStreamer decoder: openh264dec
# (gstreamer1.0-plugins-bad) hands every picture out as its access unit
# comes; the default choice holds many back.
export GST_PLUGIN_FEATURE_RANK=${GST_PLUGIN_FEATURE_RANK:-openh264dec:MAX}
if [[ ! -x $wine ]]; then
  echo "SKIP: $wine is missing (Debian package wine64)"
  exit 77
fi

make_prefix() {
  local fresh=$prefix.new
  rm -rf "$fresh"
  if ! WINEPREFIX=$fresh "$wine" wineboot.exe -i >/dev/null 2>&1; then
    echo "SKIP: wineboot -i could not make a Wine prefix"
    return 77
  fi
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
    WINEPREFIX=$fresh "$wine" reg.exe add "$key" /v "$face" /t REG_MULTI_SZ \
      /d 'NanumGothic.ttf,NanumGothic' /f >/dev/null 2>&1
  done
  # A replacement, not a guess among the system's fonts: the window asks for
  # its face by name (client/ui/win32/Win32Window.h). The names are Korean,
  # so they go in a UTF-16 .reg file rather than through the command line.
  { printf '\xff\xfe'
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
      '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
      '"맑은 고딕"="NanumGothic"' '"Malgun Gothic"="NanumGothic"' | iconv -f UTF-8 -t UTF-16LE
  } > "$fresh/drive_c/fonts.reg"
  if ! WINEPREFIX=$fresh "$wine" regedit.exe /S 'C:\fonts.reg' >/dev/null 2>&1; then
    echo "SKIP: regedit could not set the prefix's font replacements"
    return 77
  fi
  rm -f "$fresh/drive_c/fonts.reg"
  # The font itself, where the system has it, in the prefix's font folder.
  local nanum
  for nanum in /usr/share/fonts/truetype/nanum/NanumGothic.ttf \
               /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf; do
    [[ -e $nanum ]] && cp "$nanum" "$fresh/drive_c/windows/Fonts/"
  done
  WINEPREFIX=$fresh /usr/lib/wine/wineserver -w
  echo "$setup" > "$fresh/setup.hash"
  rm -rf "$prefix"
  mv "$fresh" "$prefix"
}

# The prefix is what this script made it: any change here makes it afresh.
setup=$(sha256sum < "${BASH_SOURCE[0]}" | cut -d' ' -f1)
if [[ $(cat "$prefix/setup.hash" 2>/dev/null) != "$setup" ]]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ $(cat "$prefix/setup.hash" 2>/dev/null) != "$setup" ]]; then
    make_prefix || exit $?
  fi
  flock -u 9
fi
if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  exit 0
fi
exec "$wine" "$@"
