#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# XvfbParallelTest.sh SCRIPTS [COUNT]: starts COUNT (12) displays through
# SCRIPTS/xvfb-run.sh at once, each in its own network namespace as parallel
# tests run them, and checks that every one came up, that they all hold
# different numbers while they live side by side, and that a display started
# with -displayfd goes away with its script even when the script is killed.
set -uo pipefail
scripts=$1
count=${2:-12}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if ! unshare -n true 2>/dev/null; then
  echo "SKIP: network namespaces are not permitted here (unshare -n failed)"
  exit 77
fi

# Each display answers, says it is up, and stays until all are up (or a
# generous deadline passes), so that they overlap.
# shellcheck disable=SC2016  # expanded by the display's own shell
hold='xdpyinfo >/dev/null || exit 1
echo "$DISPLAY" >"$0/up.$1"
end=$((SECONDS + 120))
while (( $(ls "$0" | grep -c "^up\.") < $2 && SECONDS < end )); do sleep 0.1; done'
for i in $(seq "$count"); do
  "$scripts/netns-run.sh" "$scripts/xvfb-run.sh" bash -c "$hold" "$dir" "$i" "$count" \
    >"$dir/log.$i" 2>&1 &
done
wait
status=0
up=$(cat "$dir"/up.* 2>/dev/null | wc -l)
if (( up != count )); then
  echo "FAIL: $up of $count displays came up"
  grep -h -v '^$' "$dir"/log.* | sort | uniq -c
  status=1
fi
distinct=$(cat "$dir"/up.* 2>/dev/null | sort -u | wc -l)
if (( distinct != up )); then
  echo "FAIL: $up displays shared $distinct numbers: $(cat "$dir"/up.* | tr '\n' ' ')"
  status=1
fi

# -displayfd: the number once the display accepts clients; SIGKILL of the
# script still ends the Xvfb, which removes its lock.
# shellcheck disable=SC2016  # expanded by the namespace's shell
number=$("$scripts/netns-run.sh" bash -c '
  exec 3>"$1"
  "$2/xvfb-run.sh" -displayfd 3 & pid=$!
  exec 3>&-
  end=$((SECONDS + 60))
  until [[ -s $1 ]] || ! kill -0 "$pid" 2>/dev/null || (( SECONDS > end )); do
    sleep 0.05
  done
  n=$(cat "$1")
  DISPLAY=":$n" xdpyinfo >/dev/null || n=
  kill -KILL "$pid"; wait "$pid" 2>/dev/null
  echo "$n"' fd-test "$dir/number" "$scripts")
if [[ -z $number ]]; then
  echo "FAIL: xvfb-run.sh -displayfd gave no display that answers"
  status=1
else
  end=$((SECONDS + 60))
  while [[ -e /tmp/.X$number-lock ]] && (( SECONDS < end )); do sleep 0.1; done
  if [[ -e /tmp/.X$number-lock ]]; then
    echo "FAIL: display :$number outlived its killed script"
    status=1
  fi
fi
(( status == 0 )) && echo "passed: $count displays side by side, and one by -displayfd that went with its script"
exit $status
