#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# xvfb-run.sh COMMAND...: runs COMMAND with DISPLAY set to a private Xvfb
# (-noreset so it survives its last client); the display is gone when COMMAND
# ends. xvfb-run.sh -displayfd FD: starts the Xvfb, writes its number and a
# newline to FD once it accepts clients, and stays until it is killed (the
# Xvfb goes with it, even on SIGKILL). XVFB_SCREEN sets the screen (default
# 1920x1080x24), XVFB_ARGS adds server options ("-extension DAMAGE").
#
# The display number is picked here, not by the server: Xvfb's own choice
# (-displayfd alone) looks only at sockets, and in a private network
# namespace the abstract socket of every display is free, so every Xvfb of
# parallel tests took :0 and their keymaps, compiled into the one file
# server-0.xkm (in /var/lib/xkb or /tmp), overwrote each other. A number at
# random from a wide range, above the low ones other X servers take, locked
# by the server itself in /tmp/.X<n>-lock (created atomically; -displayfd
# would turn the lock off), is this server's alone on the machine; when it
# is taken the server ends at once and the next try draws another.
set -u
screen=${XVFB_SCREEN:-1920x1080x24}
notify_fd=
if [[ ${1:-} == -displayfd ]]; then
  notify_fd=${2:?xvfb-run: -displayfd needs a file descriptor}
  shift 2
fi
dir=$(mktemp -d)
xpid=
trap '[[ -n $xpid ]] && kill "$xpid" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
# The server signals readiness with SIGUSR1 to its parent when it starts with
# SIGUSR1 ignored.
ready=0
trap 'ready=1' USR1

start_server() {  # start_server N: true once Xvfb :N accepts clients
  ready=0
  # shellcheck disable=SC2086  # XVFB_ARGS is split into its words
  (trap '' USR1
   [[ -z $notify_fd ]] || exec {notify_fd}>&-
   exec setpriv --pdeathsig TERM Xvfb ":$1" -screen 0 "$screen" -noreset \
     -nolisten tcp ${XVFB_ARGS:-} >"$dir/log" 2>&1) &
  xpid=$!
  local deadline=$((SECONDS + 30))
  while ((!ready && SECONDS < deadline)) && kill -0 "$xpid" 2>/dev/null; do
    sleep 0.05
  done
  ((ready)) && return 0
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  xpid=
  return 1
}

num=
for _ in $(seq 20); do
  candidate=$((100 + RANDOM % 30000))
  if start_server "$candidate"; then
    num=$candidate
    break
  fi
  # A number in use ends the server at once; anything else is a real failure.
  grep -q 'already active\|already running' "$dir/log" || break
done
[[ -n $num ]] || { echo "xvfb-run: Xvfb did not start"; cat "$dir/log"; exit 1; }
if [[ -n $notify_fd ]]; then
  echo "$num" >&"$notify_fd"
  exec {notify_fd}>&-
  while kill -0 "$xpid" 2>/dev/null; do
    wait "$xpid"
  done
  exit
fi
export DISPLAY=":$num"
"$@"
