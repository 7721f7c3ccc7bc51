#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# wine-session.sh COMMAND...: runs COMMAND as one private Wine session in a
# private network namespace with only loopback up. Wine's sockets live in
# its wineserver, so the wineserver must start inside the namespace: a
# private mount namespace puts an empty directory over the prefix's server
# directory (/tmp/wine-TAG, TAG from the prefix's "wineserver" file), so the
# wineservers of other sessions stay unseen and the first Wine program of
# COMMAND starts a new one here. The session is booted first (a wineserver
# that stays 30 s after its last program, and Wine's services, so that no
# terminal or pipe of COMMAND's is held open by them). Exits 77 (a skip for ctest) where Wine or
# namespaces are missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! unshare -n -m true 2>/dev/null; then
  echo "SKIP: network and mount namespaces are not permitted here (unshare -n -m failed)"
  exit 77
fi
prefix=$("$here/wine-run.sh" --prefix) || { echo "$prefix"; exit 77; }
tag=$(cat "$prefix/wineserver" 2>/dev/null || echo ".wine-$(id -u)")
export WINE_PREFIX_DIR=$prefix
# WINE_SESSION_WRAP names a command that wraps the whole session inside the
# namespaces, boot included: scripts/xvfb-run.sh gives the session a display
# of its own (its abstract socket private to the namespace) from the start,
# so Wine's desktop comes up with it.
exec unshare -n -m sh -c '
  dir=/tmp/$1; shift
  mount --make-rprivate / && mkdir -p "$dir" && mount -t tmpfs -o mode=0700 tmpfs "$dir" &&
  ip link set lo up || exit 1
  export WINEPREFIX=$WINE_PREFIX_DIR
  exec ${WINE_SESSION_WRAP:-} sh -c "
    /usr/lib/wine/wineserver -p30 && \"\$0\" wineboot.exe </dev/null >/dev/null 2>&1
    \"\$@\"; rc=\$?
    /usr/lib/wine/wineserver -k 2>/dev/null
    exit \$rc" "$0" "$@"' "$here/wine-run.sh" "$tag" "$@"
