#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# netns-run.sh COMMAND...: runs COMMAND in a private network namespace with
# only loopback up, so programs that use the fixed ports never meet another
# server or a parallel test. Exits 77 (a skip for ctest) where namespaces are
# not permitted.
if ! unshare -n true 2>/dev/null; then
  echo "SKIP: network namespaces are not permitted here (unshare -n failed)"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
