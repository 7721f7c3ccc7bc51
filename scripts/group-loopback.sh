#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# group-loopback.sh COMMAND...: runs COMMAND after making this network
# namespace's loopback carry the room's multicast groups (lo has no
# multicast flag and no route for 239.0.0.0/8 by itself), as a LAN switch
# would carry them. Only for a private namespace (scripts/netns-run.sh,
# scripts/wine-session.sh): it changes lo.
set -e
ip link set lo multicast on
ip route replace 239.0.0.0/8 dev lo
exec "$@"
