#!/usr/bin/env bash
# wine-session.sh COMMAND...: runs COMMAND as one private Wine session in a
# private network namespace with only loopback up. Wine's sockets live in
# its wineserver, so the wineserver must start inside the namespace: a
# private mount namespace hides the wineservers of other sessions (their
# sockets under /tmp/.wine-UID) and the first Wine program of COMMAND starts
# a new one here. Exits 77 (a skip for ctest) where namespaces are not
# permitted.
set -u
if ! unshare -n -m true 2>/dev/null; then
  echo "SKIP: network and mount namespaces are not permitted here (unshare -n -m failed)"
  exit 77
fi
exec unshare -n -m sh -c '
  mount --make-rprivate / &&
  dir=/tmp/.wine-$(id -u) && mkdir -p "$dir" && mount -t tmpfs -o mode=0700 tmpfs "$dir" &&
  ip link set lo up || exit 1
  "$@"; rc=$?
  /usr/lib/wine/wineserver -k 2>/dev/null
  exit $rc' wine-session "$@"
