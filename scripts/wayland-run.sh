#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# wayland-run.sh COMMAND...: runs COMMAND on a private headless Wayland
# desktop: sway (headless, pixman renderer) with XWayland, PipeWire,
# WirePlumber and the ScreenCast portal (xdg-desktop-portal + its wlr
# backend) on a private session bus. sway refuses to run as root, so as
# root the whole desktop and COMMAND run as the unprivileged user
# $WAYLAND_TEST_USER (created when missing), with a private HOME.
#
#   WAYLAND_OUTPUTS   output sizes, left to right (default "1920x1080")
#   WAYLAND_REFRESH   the outputs' refresh rate in Hz (default 60, sway's
#                     own for a headless output), the compositor's frame clock
#   WAYLAND_PORTAL    "wlr" (default) or "none" (no ScreenCast portal)
#   WAYLAND_MAX_FPS   the portal's frame-rate limit (default 30; 0: none, as
#                     xdg-desktop-portal-wlr runs without a configuration)
#   WAYLAND_DESKTOP   "sway" (default) or "gnome": mutter headless with one
#                     1920x1080 virtual monitor and PipeWire, for its own
#                     screen-cast and remote-desktop interfaces (no
#                     XWayland; with WAYLAND_PORTAL=gnome also the portal
#                     with its GNOME backend, whose share dialog is real)
#
# COMMAND sees WAYLAND_DISPLAY, DISPLAY (sway's XWayland), SWAYSOCK,
# DBUS_SESSION_BUS_ADDRESS, a private XDG_STATE_HOME and TMPDIR, and
# WAYLAND_CHOOSER: a file whose first line names the output the portal's
# chooser picks (HEADLESS-1 at first; "cancel" refuses the request),
# optionally followed by the seconds the chooser waits before it answers, as
# a user at the dialog would. Each time the chooser is asked it adds the
# line to $WAYLAND_CHOOSER.log.
# Exits 77 (a skip for ctest) where the desktop cannot start at all.
set -u
here=$(cd "$(dirname "$0")" && pwd)
user=${WAYLAND_TEST_USER:-vantrel-wayland}

skip() { echo "SKIP: $*"; exit 77; }
for tool in pipewire wireplumber dbus-run-session; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [[ ${WAYLAND_DESKTOP:-sway} == sway ]]; then
  for tool in sway swaymsg Xwayland; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  for tool in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
    [[ -x $tool ]] || skip "$tool is not installed"
  done
fi

# Without a portal the bus must not start one on demand either: a bus
# configuration without service folders.
busconfig() {
  [[ ${WAYLAND_PORTAL:-wlr} == none ]] || return 0
  cat > "$1/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  chmod 644 "$1/bus.conf"
  echo "--config-file=$1/bus.conf"
}

if [[ ${1:-} != --inner ]]; then
  shim=${WAYLAND_SHIM:-}
  if [[ $(id -u) -eq 0 ]]; then
    # Tests run side by side may try at once: one makes the user, under a lock.
    (
      flock 9
      id "$user" >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    ) 9>/tmp/.wayland-run-user.lock
    id "$user" >/dev/null 2>&1 || skip "cannot create the test user $user"
    uid=$(id -u "$user")
    # The programs are run as that user, so their folders must be reachable.
    setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups test -x "$1" \
      || skip "the test user $user cannot reach $1 (a folder on its path is private)"
    runtime=$(mktemp -d /tmp/wayland-run.XXXXXX)
    # A private home too: the portal's permission store and WirePlumber
    # keep their state there, which must not outlive the run.
    mkdir "$runtime/home"
    chown "$uid:$(id -g "$user")" "$runtime" "$runtime/home"
    chmod 700 "$runtime"
    trap 'rm -rf "$runtime"' EXIT
    config=$(busconfig "$runtime")
    setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups \
      env -i PATH="$PATH" HOME="$runtime/home" USER="$user" \
      XDG_RUNTIME_DIR="$runtime" WAYLAND_OUTPUTS="${WAYLAND_OUTPUTS:-}" \
      WAYLAND_PORTAL="${WAYLAND_PORTAL:-}" WAYLAND_DESKTOP="${WAYLAND_DESKTOP:-}" WAYLAND_SHIM="$shim" WAYLAND_MAX_FPS="${WAYLAND_MAX_FPS:-}" WAYLAND_REFRESH="${WAYLAND_REFRESH:-}" \
      ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
      ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} \
      ${QT_QPA_PLATFORM:+QT_QPA_PLATFORM="$QT_QPA_PLATFORM"} \
      dbus-run-session $config -- "$0" --inner "$@"
    exit $?
  fi
  runtime=$(mktemp -d /tmp/wayland-run.XXXXXX)
  chmod 700 "$runtime"
  mkdir "$runtime/home"
  trap 'rm -rf "$runtime"' EXIT
  HOME=$runtime/home XDG_RUNTIME_DIR=$runtime dbus-run-session $(busconfig "$runtime") -- "$0" --inner "$@"
  exit $?
fi
shift

# --- inside the private session bus, as the unprivileged user -------------
dir=$XDG_RUNTIME_DIR
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

waitfor() {  # waitfor SECONDS TEST...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# start_portal BACKEND-LOG: the portal itself, once its backend (already
# started, logging to BACKEND-LOG) is there; exits when it does not come.
start_portal() {
  /usr/libexec/xdg-desktop-portal -r > "$dir/portal.log" 2>&1 &
  pids+=($!)
  waitfor 20 sh -c 'gdbus introspect --session --dest org.freedesktop.portal.Desktop \
      --object-path /org/freedesktop/portal/desktop 2>/dev/null | grep -q ScreenCast' \
    || { cat "$dir/portal.log" "$1"; echo "wayland-run: no ScreenCast portal"; exit 1; }
}

if [[ ${WAYLAND_DESKTOP:-sway} == gnome ]]; then
  command -v mutter >/dev/null || skip "mutter is not installed"
  pipewire > "$dir/pipewire.log" 2>&1 &
  pids+=($!)
  waitfor 10 test -S "$dir/pipewire-0" || { cat "$dir/pipewire.log"; echo "wayland-run: no PipeWire"; exit 1; }
  wireplumber > "$dir/wireplumber.log" 2>&1 &
  pids+=($!)
  XDG_SESSION_TYPE=wayland mutter --headless --wayland --no-x11 --virtual-monitor 1920x1080 \
    > "$dir/mutter.log" 2>&1 &
  pids+=($!)
  waitfor 20 sh -c 'gdbus introspect --session --dest org.gnome.Mutter.ScreenCast \
      --object-path /org/gnome/Mutter/ScreenCast >/dev/null 2>&1' \
    || { cat "$dir/mutter.log"; skip "mutter did not start headless"; }
  export WAYLAND_DISPLAY
  WAYLAND_DISPLAY=$(cd "$dir" && ls wayland-[0-9] | head -1)
  export XDG_SESSION_TYPE=wayland TMPDIR=$dir/tmp WAYLAND_RUN_LOGS=$dir XDG_STATE_HOME=$dir/state
  mkdir -p "$XDG_STATE_HOME"
  if [[ ${WAYLAND_PORTAL:-} == gnome ]]; then
    export XDG_CURRENT_DESKTOP=GNOME
    /usr/libexec/xdg-desktop-portal-gnome > "$dir/xdpg.log" 2>&1 &
    pids+=($!)
    start_portal "$dir/xdpg.log"
  fi
  mkdir -p "$TMPDIR"
  "$@"
  rc=$?
  ((rc != 0 && rc != 77)) && [[ -s $dir/mutter.log ]] && { echo "--- mutter.log (tail)"; tail -n 30 "$dir/mutter.log"; }
  exit $rc
fi

cat > "$dir/sway.conf" <<CONF
xwayland enable
default_border none
default_floating_border none
seat * hide_cursor 1
exec sh -c 'echo "\$DISPLAY" > $dir/x-display'
CONF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 XDG_SESSION_TYPE=wayland \
  sway -c "$dir/sway.conf" > "$dir/sway.log" 2>&1 &
pids+=($!)
if ! waitfor 20 test -S "$dir/wayland-1" -o -S "$dir/wayland-0"; then
  cat "$dir/sway.log"
  skip "sway did not start headless"
fi
export WAYLAND_DISPLAY
WAYLAND_DISPLAY=$(cd "$dir" && ls wayland-[0-9] | head -1)
waitfor 10 sh -c "ls $dir/sway-ipc.* >/dev/null 2>&1" || { cat "$dir/sway.log"; skip "sway has no IPC socket"; }
export SWAYSOCK
SWAYSOCK=$(ls "$dir"/sway-ipc.* | head -1)
waitfor 10 test -s "$dir/x-display" || { cat "$dir/sway.log"; echo "wayland-run: no XWayland"; exit 1; }
export DISPLAY
DISPLAY=$(cat "$dir/x-display")

# Outputs left to right; HEADLESS-1 exists already.
x=0
n=1
for size in ${WAYLAND_OUTPUTS:-1920x1080}; do
  ((n > 1)) && swaymsg create_output >/dev/null
  swaymsg output "HEADLESS-$n" mode "$size${WAYLAND_REFRESH:+@${WAYLAND_REFRESH}Hz}" position "$x" 0 >/dev/null || exit 1
  x=$((x + ${size%x*}))
  n=$((n + 1))
done

pipewire > "$dir/pipewire.log" 2>&1 &
pids+=($!)
waitfor 10 test -S "$dir/pipewire-0" || { cat "$dir/pipewire.log"; echo "wayland-run: no PipeWire"; exit 1; }
wireplumber > "$dir/wireplumber.log" 2>&1 &
pids+=($!)

export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
export WAYLAND_CHOOSER=$dir/chooser
echo HEADLESS-1 > "$WAYLAND_CHOOSER"
cat > "$dir/chooser.sh" <<CHOOSER
#!/bin/sh
read -r name delay < "$WAYLAND_CHOOSER"
echo "\$name \$delay" >> "$WAYLAND_CHOOSER.log"
[ -n "\$delay" ] && sleep "\$delay"
[ "\$name" = cancel ] && exit 1
echo "\$name"
CHOOSER
chmod +x "$dir/chooser.sh"
cat > "$dir/xdpw.conf" <<CONF
[screencast]
max_fps=${WAYLAND_MAX_FPS:-30}
chooser_type=simple
chooser_cmd=$dir/chooser.sh
CONF
if [[ ${WAYLAND_PORTAL:-wlr} == wlr ]]; then
  LD_PRELOAD=${WAYLAND_SHIM:-} /usr/libexec/xdg-desktop-portal-wlr -c "$dir/xdpw.conf" \
    > "$dir/xdpw.log" 2>&1 &
  pids+=($!)
  start_portal "$dir/xdpw.log"
fi

export XDG_STATE_HOME=$dir/state TMPDIR=$dir/tmp WAYLAND_RUN_LOGS=$dir
mkdir -p "$XDG_STATE_HOME" "$TMPDIR"
"$@"
rc=$?
if ((rc != 0 && rc != 77)); then
  for log in xdpw portal sway; do
    [[ -s $dir/$log.log ]] && { echo "--- $log.log (tail)"; tail -n 30 "$dir/$log.log"; }
  done
fi
exit $rc
