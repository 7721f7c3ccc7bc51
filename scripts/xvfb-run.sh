#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# xvfb-run.sh COMMAND...: runs COMMAND with DISPLAY set to a private Xvfb
# (a free display number chosen by the server, -noreset so it survives its
# last client). XVFB_SCREEN sets the screen (default 1920x1080x24), XVFB_ARGS
# adds server options ("-extension DAMAGE"); the display is gone when COMMAND
# ends.
set -u
screen=${XVFB_SCREEN:-1920x1080x24}
dir=$(mktemp -d)
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; rm -rf "$dir"' EXIT
mkfifo "$dir/fd"
# shellcheck disable=SC2086  # XVFB_ARGS is split into its words
Xvfb -displayfd 3 -screen 0 "$screen" -noreset -nolisten tcp ${XVFB_ARGS:-} 3>"$dir/fd" >"$dir/log" 2>&1 &
xpid=$!
read -r -t 30 num < "$dir/fd" || { echo "xvfb-run: Xvfb did not start"; cat "$dir/log"; exit 1; }
export DISPLAY=":$num"
"$@"
