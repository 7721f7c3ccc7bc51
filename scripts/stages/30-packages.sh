#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages vantrel-server and vantrel-client from a copy of
# the tree (build-deb/src, so dpkg-buildpackage's output stays in build-deb/)
# and checks them: file lists, lintian, the systemd unit, the desktop files.
# As root it also installs them, runs the installed programs, starts the
# installed server by hand in a private network namespace and talks to it,
# and purges them again, leaving no file behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build-deb
apt_lock=(-o DPkg::Lock::Timeout=900)

for tool in dpkg-buildpackage dh lintian systemd-analyze desktop-file-validate rsvg-convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/packages.d/packaging.txt)"
    exit 0
  fi
done
fail() { echo "FAIL: $*"; exit 1; }

echo "packages: copying the tree to build-deb/src"
rm -rf "$out"
mkdir -p "$out/src"
git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
  tar -c --null -T - -f - | tar -x -C "$out/src" -f -

echo "packages: dpkg-buildpackage -b -us -uc (log: build-deb/build.log)"
version=$(cd "$out/src" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="parallel=3 nocheck" \
      dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1); then
  tail -40 "$out/build.log"
  fail "the package build failed"
fi
server_deb=$out/vantrel-server_${version}_${arch}.deb
client_deb=$out/vantrel-client_${version}_${arch}.deb
[[ -f $server_deb && -f $client_deb ]] || fail "the .deb files are missing"

# Files and links of a package (no folders), one a line: "path" or "path -> target".
contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
    sed 's|^\./|/|' | grep -v '^/usr/lib/debug/' | sort
}
expect_contents() {  # expect_contents DEB EXPECTED...
  local deb=$1; shift
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(contents "$deb")
  if [[ "$want" != "$got" ]]; then
    diff <(echo "$want") <(echo "$got") || true
    fail "$(basename "$deb"): unexpected file list (- expected, + found)"
  fi
}
echo "packages: file lists"
expect_contents "$server_deb" \
  /usr/lib/vantrel/Server \
  "/usr/bin/vantrel-server -> ../lib/vantrel/Server" \
  /lib/systemd/system/vantrel-server.service \
  /usr/share/man/man1/vantrel-server.1.gz \
  /usr/share/vantrel/lab-key.conf \
  /usr/share/vantrel/teacher.conf \
  /etc/vantrel/server.conf \
  /usr/share/doc/vantrel-server/README.md.gz \
  /usr/share/doc/vantrel-server/lab.md.gz \
  /usr/share/doc/vantrel-server/changelog.gz \
  /usr/share/doc/vantrel-server/copyright
expect_contents "$client_deb" \
  /usr/lib/vantrel/Client \
  "/usr/lib/vantrel/server_ip.txt -> /etc/vantrel/server_ip.txt" \
  "/usr/lib/vantrel/lab.key -> /etc/vantrel/lab.key" \
  "/usr/bin/vantrel-client -> ../lib/vantrel/Client" \
  /etc/vantrel/server_ip.txt \
  /etc/xdg/autostart/vantrel-client.desktop \
  /usr/share/applications/vantrel-client.desktop \
  /usr/share/man/man1/vantrel-client.1.gz \
  /usr/share/icons/hicolor/scalable/apps/vantrel-client.svg \
  /usr/share/icons/hicolor/48x48/apps/vantrel-client.png \
  /usr/share/doc/vantrel-client/README.md.gz \
  /usr/share/doc/vantrel-client/lab.md.gz \
  /usr/share/doc/vantrel-client/changelog.gz \
  /usr/share/doc/vantrel-client/copyright
# dh_auto_install ran `cmake --install` into debian/tmp: a hand-made install
# holds exactly the packages' files.
installed_by_cmake=$(cd "$out/src/debian/tmp" && find . ! -type d | sed 's|^\.||' | sort)
packaged=$( { contents "$server_deb"; contents "$client_deb"; } | sed 's| -> .*||; s|\(/man/.*\)\.gz$|\1|' |
  grep -v '^/usr/share/doc/' | sort)
[[ "$installed_by_cmake" == "$packaged" ]] ||
  { diff <(echo "$packaged") <(echo "$installed_by_cmake"); fail "cmake --install differs from the packages"; }
dpkg-deb -f "$server_deb" Depends | grep -q 'libc6' || fail "vantrel-server has no shlibs Depends"
dpkg-deb -f "$client_deb" Depends | grep -q 'libqt6widgets6' || fail "vantrel-client has no shlibs Depends"
dpkg-deb -f "$client_deb" Depends | grep -q 'qt6-translations-l10n' ||
  fail "vantrel-client does not depend on the toolkit's translations"
dpkg-deb -e "$client_deb" "$out/client-control"
for conffile in /etc/vantrel/server_ip.txt /etc/xdg/autostart/vantrel-client.desktop; do
  grep -qx "$conffile" "$out/client-control/conffiles" || fail "$conffile is not a conffile"
done
dpkg-deb -e "$server_deb" "$out/server-control"
grep -qx /etc/vantrel/server.conf "$out/server-control/conffiles" ||
  fail "/etc/vantrel/server.conf is not a conffile"
dpkg-deb -x "$client_deb" "$out/root"
dpkg-deb -x "$server_deb" "$out/root"
if [[ $(head -c1 "$out/root/etc/vantrel/server_ip.txt") != "#" ]]; then
  fail "the shipped server_ip.txt must start commented out (discovery stays the default)"
fi
[[ $(file -b "$out/root/usr/share/icons/hicolor/48x48/apps/vantrel-client.png") == "PNG image data, 48 x 48,"* ]] ||
  fail "the 48 px icon is not a 48 x 48 PNG"

echo "packages: lintian"
lintian --fail-on error --tag-display-limit 0 "$server_deb" "$client_deb" | tee "$out/lintian.txt" ||
  fail "lintian reports errors"

echo "packages: desktop-file-validate"
desktop-file-validate "$out/root/usr/share/applications/vantrel-client.desktop" \
  "$out/root/etc/xdg/autostart/vantrel-client.desktop" || fail "a desktop file is not valid"

echo "packages: systemd-analyze verify"
unit=$out/root/lib/systemd/system/vantrel-server.service
grep -qx 'DynamicUser=yes' "$unit" && grep -qx 'ProtectSystem=strict' "$unit" &&
  grep -qx 'Restart=on-failure' "$unit" && grep -qx 'CapabilityBoundingSet=' "$unit" ||
  fail "the unit lacks its confinement"
# The unit as shipped, except that it starts the program from the unpacked
# package (the installed unit is verified as it is in the install test).
mkdir -p "$out/unit"
sed "s|^ExecStart=/usr/lib/vantrel/Server$|ExecStart=$out/root/usr/lib/vantrel/Server|" "$unit" \
  > "$out/unit/vantrel-server.service"
if ! systemd-analyze verify --man=no "$out/unit/vantrel-server.service" 2>&1 | tee "$out/verify.txt"; then
  fail "systemd-analyze verify failed"
fi
[[ ! -s "$out/verify.txt" ]] || fail "systemd-analyze verify complained"
# With the locked lab's drop-in: the key and identity as credentials.
mkdir -p "$out/unit/vantrel-server.service.d"
sed "s|^ExecStart=/usr/lib/vantrel/Server |ExecStart=$out/root/usr/lib/vantrel/Server |" \
  "$out/root/usr/share/vantrel/lab-key.conf" > "$out/unit/vantrel-server.service.d/lab-key.conf"
grep -q "^LoadCredential=lab.key:/etc/vantrel/lab.key$" "$out/unit/vantrel-server.service.d/lab-key.conf" ||
  fail "the lab key drop-in does not load the key as a credential"
if ! systemd-analyze verify --man=no "$out/unit/vantrel-server.service" 2>&1 | tee "$out/verify-lab.txt"; then
  fail "systemd-analyze verify with the lab key drop-in failed"
fi
[[ ! -s "$out/verify-lab.txt" ]] || fail "systemd-analyze verify complained of the lab key drop-in"
# And the teacher's password beside it.
cp "$out/root/usr/share/vantrel/teacher.conf" "$out/unit/vantrel-server.service.d/teacher.conf"
grep -q "^LoadCredential=teacher.pass:/etc/vantrel/teacher.pass$" \
  "$out/unit/vantrel-server.service.d/teacher.conf" ||
  fail "the teacher drop-in does not load the password as a credential"
if ! systemd-analyze verify --man=no "$out/unit/vantrel-server.service" 2>&1 | tee "$out/verify-teacher.txt"; then
  fail "systemd-analyze verify with the teacher drop-in failed"
fi
[[ ! -s "$out/verify-teacher.txt" ]] || fail "systemd-analyze verify complained of the teacher drop-in"
rm -r "$out/unit/vantrel-server.service.d"

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: the install test needs root (installing packages, network namespaces); the packages were built and checked"
  exit 0
fi
for pkg in vantrel-server vantrel-client; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'installed'; then
    echo "SKIP: $pkg is already installed on this machine; the install test leaves it alone"
    exit 0
  fi
done

echo "packages: install test"
export DEBIAN_FRONTEND=noninteractive
policy=/usr/sbin/policy-rc.d
ns="vtpkg$$"
server_pid=""
installed=0
made_private=0
made_state=0
made_lab=0
# Every path below that carries the name, so that what the maintainer
# scripts made (service links, helper state) is compared too.
snapshot() {
  local dirs=(/usr /etc /var)
  [[ -L /lib ]] || dirs+=(/lib)
  find "${dirs[@]}" -xdev -path '*vantrel*' 2>/dev/null | sort
}
cleanup() {
  local status=$?
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -e "/run/netns/$ns" ]]; then ip netns del "$ns"; fi
  if [[ $installed -eq 1 ]]; then
    apt-get "${apt_lock[@]}" purge -y -q vantrel-server vantrel-client >/dev/null 2>&1 || true
  fi
  # What this test made, should the purge have failed to take it.
  if [[ $made_state -eq 1 ]]; then rm -rf /var/lib/private/vantrel /var/lib/vantrel; fi
  if [[ $made_private -eq 1 ]]; then rmdir /var/lib/private 2>/dev/null || true; fi
  if [[ $made_lab -eq 1 ]]; then
    rm -f /etc/vantrel/lab.key /etc/vantrel/lab-server.pem
    rmdir /etc/vantrel 2>/dev/null || true
  fi
  rm -f "$policy"
  if [[ -e "$policy.vantrel-saved" ]]; then mv "$policy.vantrel-saved" "$policy"; fi
  exit "$status"
}
trap cleanup EXIT
if [[ -e "$policy" ]]; then mv "$policy" "$policy.vantrel-saved"; fi
# Services are not started during the test: the server is started by hand.
printf '#!/bin/sh\nexit 101\n' > "$policy"
chmod 755 "$policy"

if [[ -e /var/lib/private/vantrel || -L /var/lib/vantrel || -e /var/lib/vantrel ]]; then
  fail "the service's state folder is there before the install (an install not purged)"
fi
snapshot > "$out/before.txt"
# Every path of the packages, and whether it was there before.
{ dpkg-deb -c "$server_deb"; dpkg-deb -c "$client_deb"; } |
  awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort -u > "$out/paths.txt"
while read -r path; do
  [[ -e "$path" || -L "$path" ]] || echo "$path"
done < "$out/paths.txt" > "$out/new-paths.txt"

installed=1
apt-get "${apt_lock[@]}" install -y -q --no-install-recommends "$server_deb" "$client_deb" \
  >"$out/install.log" 2>&1 || { cat "$out/install.log"; fail "the packages did not install"; }
server_version=$(/usr/bin/vantrel-server --version | head -1)
client_version=$(/usr/bin/vantrel-client --version | head -1)
echo "packages: installed; $server_version, $client_version"
[[ $server_version == "vantrel-server $version" ]] || fail "vantrel-server --version"
[[ $client_version == "vantrel-client $version" ]] || fail "vantrel-client --version"
[[ $(readlink -f /usr/lib/vantrel/server_ip.txt) == /etc/vantrel/server_ip.txt ]] ||
  fail "server_ip.txt beside the client is not the conffile"
/usr/bin/vantrel-client --help | grep -q "/usr/lib/vantrel/server_ip.txt -> /etc/vantrel/server_ip.txt" ||
  fail "the client's help does not name the administrator's file"
[[ -L /etc/systemd/system/multi-user.target.wants/vantrel-server.service ]] ||
  fail "the service was not enabled"
verify=$(systemd-analyze verify --man=no /lib/systemd/system/vantrel-server.service 2>&1) &&
  [[ -z "$verify" ]] || fail "systemd-analyze verify of the installed unit: $verify"

echo "packages: the installed server in a private network namespace"
# Started by hand, so its state folder is made here as systemd's
# StateDirectory= makes it under DynamicUser=yes: the folder under
# /var/lib/private and the link /var/lib/vantrel, named by $STATE_DIRECTORY.
# The purge must take both, and the certificate the server keeps there.
[[ -e /var/lib/private ]] || { mkdir -m 0700 /var/lib/private && made_private=1; }
made_state=1
mkdir -m 0700 /var/lib/private/vantrel
ln -s private/vantrel /var/lib/vantrel
ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" env STATE_DIRECTORY=/var/lib/vantrel /usr/bin/vantrel-server >"$out/server.out" 2>&1 &
server_pid=$!
ip netns exec "$ns" perl -MIO::Socket::INET -MIO::Select -e '
  my $deadline = time + 30;
  my $answered = 0;
  while (!$answered && time < $deadline) {
    my $udp = IO::Socket::INET->new(Proto => "udp", PeerAddr => "127.0.0.1", PeerPort => 9521)
      or die "udp: $!";
    $udp->send("DISCOVER_VANTREL_V2");
    if (IO::Select->new($udp)->can_read(0.6)) {
      my $answer = "";
      $answered = defined($udp->recv($answer, 128)) && $answer eq "VANTREL_SERVER_V2";
    }
  }
  $answered or die "no discovery answer\n";
  print "packages: discovery answered\n";
  my $tcp = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => 9520, Timeout => 10)
    or die "tcp: $!\n";
  my $greeting = "";
  my $select = IO::Select->new($tcp);
  while (length($greeting) < 9 && $select->can_read(10)) {
    my $n = sysread($tcp, $greeting, 9 - length($greeting), length($greeting));
    last if !$n;
  }
  # FrameHeader: magic "VTR2" little-endian, type 5 (ShareIdle), length 0.
  unpack("H*", $greeting) eq "32525456" . "05" . "00000000"
    or die "greeting was " . unpack("H*", $greeting) . "\n";
  print "packages: the server greeted with ShareIdle\n";
' || fail "the installed server did not answer"
for file in cert.pem key.pem; do
  [[ -s /var/lib/private/vantrel/$file ]] || fail "the server kept no $file in its state folder"
done
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""

echo "packages: a locked lab's key, made as the administrator makes it"
[[ ! -e /etc/vantrel/lab.key ]] || fail "/etc/vantrel/lab.key is there before the test"
made_lab=1
/usr/bin/vantrel-server --new-lab-key /etc/vantrel/lab.key >"$out/new-lab.out" 2>&1 ||
  { cat "$out/new-lab.out"; fail "vantrel-server --new-lab-key failed"; }
for file in lab.key lab-server.pem; do
  [[ $(stat -c %a "/etc/vantrel/$file") == 600 ]] || fail "/etc/vantrel/$file is not 0600"
done
if /usr/bin/vantrel-server --new-lab-key /etc/vantrel/lab.key >"$out/new-lab-again.out" 2>&1; then
  fail "vantrel-server --new-lab-key replaced an existing key"
fi
lab_key=$(sha256sum /etc/vantrel/lab.key)

echo "packages: purge"
apt-get "${apt_lock[@]}" purge -y -q vantrel-server vantrel-client >"$out/purge.log" 2>&1 ||
  { cat "$out/purge.log"; fail "the packages did not purge"; }
installed=0
# The administrator's key outlives the packages; then the test takes it away.
[[ $(sha256sum /etc/vantrel/lab.key 2>/dev/null) == "$lab_key" && -s /etc/vantrel/lab-server.pem ]] ||
  fail "the purge touched the administrator's lab key"
rm -f /etc/vantrel/lab.key /etc/vantrel/lab-server.pem
rmdir /etc/vantrel 2>/dev/null || true
made_lab=0
state_left=$(find /var/lib -xdev -path '*vantrel*' 2>/dev/null)
[[ -z "$state_left" ]] || fail "the purge left the service's state:" $state_left
snapshot > "$out/after.txt"
diff "$out/before.txt" "$out/after.txt" || fail "files named vantrel remained after the purge (+)"
left=""
while read -r path; do
  if [[ -e "$path" || -L "$path" ]]; then left+=" $path"; fi
done < "$out/new-paths.txt"
[[ -z "$left" ]] || fail "left behind after the purge:$left"
echo "packages: installed, served, and purged without a trace"
