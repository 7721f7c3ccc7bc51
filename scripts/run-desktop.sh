#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run-desktop.sh BINDIR: the desktop part of run.sh. Starts a Server from
# BINDIR only when the lab has none yet: nothing listens on the stream port
# here and no server answers discovery (the client's own probe). A second
# server would split the class into groups that never see each other's
# share. Then opens the Client window; a server started here ends with it.
set -euo pipefail
bin=$1
server_pid=""
if ss -Hltn 'sport = :9520' 2>/dev/null | grep -q .; then
  echo "run: a server already runs on this machine; starting only the client"
elif answer=$("$bin/DiscoveryProbe"); then
  echo "run: a server answers discovery at $answer; starting only the client"
else
  echo "run: no server answers discovery; starting a server here and the client"
  "$bin/Server" &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
fi
# The window runs in the background so that a terminated run (SIGTERM) ends
# it, and the server started here, at once.
"$bin/Client" &
client_pid=$!
trap 'kill "$client_pid" 2>/dev/null; exit 143' TERM
status=0
wait "$client_pid" || status=$?
exit "$status"
