#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# RunDesktopTest.sh SERVER PROBE: run.sh's desktop choice on a network of
# namespaces made here (a switch joining a teacher's and a student's machine,
# 10.214.0.0/24). With the teacher's real Server answering discovery, the
# student's run starts no second server; with nobody answering it starts one.
# The Client is a stand-in that records what runs beside it and ends at once.
# Exits 77 (a skip) where namespaces cannot be made.
set -euo pipefail
server=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
run_desktop="$here/../../../scripts/run-desktop.sh"
prefix="vtrun$$"
sw="${prefix}sw" teacher="${prefix}te" student="${prefix}st"
work=$(mktemp -d)
teacher_pid=""

cleanup() {
  local status=$?
  if [[ -n "$teacher_pid" ]]; then
    kill "$teacher_pid" 2>/dev/null
    wait "$teacher_pid" 2>/dev/null || true
  fi
  for ns in "$teacher" "$student" "$sw"; do
    if [[ -e "/run/netns/$ns" ]]; then ip netns del "$ns"; fi
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

if [[ $(id -u) -ne 0 ]] || ! ip netns add "$sw" 2>/dev/null; then
  echo "SKIP: needs root to make network namespaces"
  exit 77
fi
attach() {  # attach NS PORT ADDRESS
  ip netns add "$1"
  ip -n "$sw" link add "$2" type veth peer name eth0 netns "$1"
  ip -n "$sw" link set "$2" master br0 up
  ip -n "$1" link set lo up
  ip -n "$1" addr add "$3" dev eth0
  ip -n "$1" link set eth0 up
  ip -n "$1" route add default dev eth0  # the limited broadcast has a route
}
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up
attach "$teacher" p-teacher 10.214.0.3/24
attach "$student" p-student 10.214.0.2/24

# The student's program folder: the real Server and probe, a stand-in Client.
mkdir -p "$work/bin"
ln -s "$server" "$work/bin/Server"
ln -s "$probe" "$work/bin/DiscoveryProbe"
cat > "$work/bin/Client" <<'STUB'
#!/usr/bin/env bash
# Records the other children of run-desktop.sh (a server it started) and,
# when there is one, waits for it to listen.
others=$(ps -o pid=,comm= --ppid "$PPID" | awk -v me=$$ '$1 != me { print $2 }')
echo "children: ${others//$'\n'/ }" > "$RECORD"
if [[ -n "$others" ]]; then
  for _ in $(seq 300); do
    ss -Hltn 'sport = :9520' | grep -q . && { echo "listening" >> "$RECORD"; break; }
    sleep 0.1
  done
fi
STUB
chmod +x "$work/bin/Client"

fail() { echo "FAIL: $*"; exit 1; }
run_student() {  # prints run-desktop.sh's output; the record lands in $work/record
  rm -f "$work/record"
  RECORD="$work/record" ip netns exec "$student" "$run_desktop" "$work/bin" 2>&1
}

echo "== nobody answers: the student's run starts its own server"
out=$(run_student)
echo "$out"
grep -q "run: no server answers discovery; starting a server here and the client" <<<"$out" ||
  fail "no server was started"
grep -q "^children: ." "$work/record" || fail "no server beside the client: $(cat "$work/record")"
grep -q "^listening" "$work/record" || fail "the started server never listened"
[[ -z $(ip netns exec "$student" ss -Hltn 'sport = :9520') ]] ||
  fail "the started server outlived the client"

echo "== the teacher's server answers: no second server"
ip netns exec "$teacher" "$server" > "$work/teacher.out" 2>&1 &
teacher_pid=$!
for _ in $(seq 60); do
  ip netns exec "$student" "$probe" > "$work/probe.out" && break
  sleep 0.5
done
[[ $(cat "$work/probe.out") == "10.214.0.3" ]] || fail "the probe never found the teacher's server"
out=$(run_student)
echo "$out"
grep -q "run: a server answers discovery at 10.214.0.3; starting only the client" <<<"$out" ||
  fail "the choice was not the teacher's server"
[[ $(cat "$work/record") == "children: " ]] || fail "a second server ran: $(cat "$work/record")"
[[ -z $(ip netns exec "$student" ss -Hltn 'sport = :9520') ]] || fail "something listens on the student"
echo "PASS"
