#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build: cross-builds Server.exe, Client.exe and the Windows test
# programs, runs the test programs (server, client core, codec, capture,
# window) under Wine, drives Client.exe from build/bin/ui_wine_client_test,
# and runs the Server program checks (build/bin/server_program_test) and the
# Linux client's network thread (build/bin/core_server_test) and a multicast
# viewer (build/bin/core_multicast_room_test) against Server.exe under Wine.
# Every Wine
# program runs in a private Wine session and network namespace
# (scripts/wine-session.sh), so the sessions run side by side.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIP: no mingw-w64 cross compiler (g++-mingw-w64-x86-64-posix)"
  exit 0
fi
./scripts/build-windows.sh || exit 1
probe=$(./scripts/wine-session.sh ./scripts/wine-run.sh cmd.exe /c echo wine-ok 2>&1)
if [[ $probe != *wine-ok* ]]; then
  echo "SKIP: Wine cannot start here: ${probe:-no output}"
  exit 0
fi

bin=$root/build-windows/bin
logs=$root/build-windows/test-logs
rm -rf "$logs" && mkdir -p "$logs"
# Each program carries its icon, version and manifest, read back from the
# files as Explorer would.
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
resources_ok=1
for program in Server Client; do
  info=$(wrestool -x --raw -t 16 "$bin/$program.exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0')
  manifest=$(wrestool -x --raw -t 24 "$bin/$program.exe")
  if [[ $info != *"FileVersion"*"$version"* || $info != *"GPL-3.0-or-later"* ||
        $info != *"$program.exe"* || $manifest != *PerMonitorV2* || $manifest != *Common-Controls* ]] ||
     ! wrestool -l -t 14 "$bin/$program.exe" | grep -q group_icon; then
    echo "FAILED: $program.exe lacks its version resource, icon or manifest"
    resources_ok=0
  fi
done
[[ -e build-windows/Vantrel-$version-windows.zip ]] || { echo "FAILED: no Vantrel-$version-windows.zip"; resources_ok=0; }
(( resources_ok )) && echo "passed: Windows resources and versioned zip"
# At most this many sessions at once: each boots Wine's services.
parallel=$(nproc)
(( parallel > 4 )) && parallel=4
names=()
run() {  # run NAME COMMAND...: one session in the background, log in $logs/NAME.log
  local name=$1; shift
  while (( $(jobs -rp | wc -l) >= parallel )); do
    wait -n
  done
  ( timeout 600 "$root/scripts/wine-session.sh" "$@" >"$logs/$name.log" 2>&1
    echo $? >"$logs/$name.rc" ) &
  names+=("$name")
}

for test in protocol_framing_test server_session_test server_hub_logic_test \
            server_hub_relay_test server_discovery_test server_listener_test \
            core_log_test core_address_test core_network_test \
            codec_encoder_script_test codec_decoder_script_test codec_nv12_test codec_mf_layer_test \
            codec_platform_test codec_decode_thread_test ui_share_controls_test capture_scale_test \
            lab_identity_win_test lab_crypto_test lab_group_cipher_test lab_srtp_gcm_test \
            protocol_peer_names_test server_teacher_line_test \
            server_teacher_access_test; do
  run "$test" "$root/scripts/wine-run.sh" "$bin/$test.exe"
done
# The multicast sockets over Winsock, on a loopback that carries groups (as
# do the group checks below).
group_loopback=$root/scripts/group-loopback.sh
run net_multicast_test "$group_loopback" "$root/scripts/wine-run.sh" "$bin/net_multicast_test.exe"
# The locked lab's channel over SChannel. Wine 8's SChannel has no server
# side (no AcceptSecurityContext), so of the channel test only the checks
# that need no Windows server run; the Windows client meets the Linux
# (OpenSSL) server across processes in lab_wine_interop_test, and the
# Windows group cipher libsrtp2's there too.
run lab_channel_test "$root/scripts/wine-run.sh" "$bin/lab_channel_test.exe" \
  --gtest_filter='LabTest.OtherProtocolsAreNotTls:LabTest.SilentPeerTimesOut:LabTest.PlainServerFailsTheClientQuickly'
lab_interop_test=$root/build/bin/lab_wine_interop_test
if [[ -x $lab_interop_test ]]; then
  run lab-interop env WINE_RUN="$root/scripts/wine-run.sh" LAB_PEER_EXE="$bin/lab_peer.exe" \
    GROUP_PEER_EXE="$bin/group_cipher_peer.exe" "$lab_interop_test"
else
  echo "SKIP: $lab_interop_test is missing (build the Linux tests first); lab interop not run"
fi
# The Linux program checks, against Server.exe; those of Linux's own
# channels (syslog, interfaces of a veth pair) do not apply.
program_test=$root/build/bin/server_program_test
if [[ -x $program_test ]]; then
  export SERVER_COMMAND="$root/scripts/wine-run.sh $bin/Server.exe"
  for check in BannerAndWaitingLineOnATerminal HelpDescribesThisBuildOnATerminalAndInAPipe \
               RedirectedOutputStaysEmpty \
               SecondInstancePrintsTheBindFailureAndExits1 AnswersProbesOnTheDiscoveryPort \
               TakenDiscoveryPortIsReportedAndTcpStillServes \
               PresenterVideoIsRelayedExactlyToTwoViewers \
               NamesReachTheConsoleAndEveryViewerAndNamelessClientsStillWork; do
    run "Server.exe-$check" "$program_test" --gtest_filter="Program.$check"
  done
else
  echo "SKIP: $program_test is missing (build the Linux tests first); Server.exe program checks not run"
fi
# The Linux client's network thread against Server.exe.
core_server_test=$root/build/bin/core_server_test
if [[ -x $core_server_test ]]; then
  run "Server.exe-client-network-thread" "$core_server_test"
fi
# Server.exe's multicast stream, taken whole from the group by a Linux viewer.
room_test=$root/build/bin/core_multicast_room_test
if [[ -x $room_test ]]; then
  run "Server.exe-multicast-room" "$group_loopback" env WINE_RUN="$root/scripts/wine-run.sh" \
    SERVER_EXE="$bin/Server.exe" "$room_test" --gtest_filter='ServerExeRoom.*'
else
  echo "SKIP: $room_test is missing (build the Linux tests first); Server.exe multicast not run"
fi

# The window and capture programs need a display: an Xvfb started inside the
# session's namespaces before the session boots (WINE_SESSION_WRAP), so its
# abstract socket is private to the session and Wine's desktop starts on it.
xvfb=$root/scripts/xvfb-run.sh
WINE_SESSION_WRAP=$xvfb run ui_win_test "$root/scripts/wine-run.sh" "$bin/ui_win_test.exe"
WINE_SESSION_WRAP="env XVFB_SCREEN=2560x1440x24 $xvfb" run capture_win_test \
  "$root/scripts/wine-run.sh" "$bin/capture_win_test.exe"
# Client.exe driven from Linux: a viewer of a stream the ffmpeg tool made, the
# share menu and the denied box, the missing encoder (against a real server
# and one that ignores the ShareStop), Media Foundation missing altogether,
# a Linux Client presenting through Server.exe, and Client.exe on the group
# of a Linux Server with --multicast.
wine_client_test=$root/build/bin/ui_wine_client_test
if [[ -x $wine_client_test && -e $bin/Client.exe ]]; then
  mkdir -p "$logs/client-exe"
  for check in ViewerShowsTheFfmpegStreamInThePlace ShareMenuAndTheDeniedBox \
               MissingEncoderGivesTheCaptureFailureBoxAndNoVideo \
               WithoutMediaFoundationTheWindowOpensAndNamesTheMediaFeaturePack \
               GivenUpShareShowsOneBoxWhileTheServerIgnoresTheStop \
               LinuxPresenterThroughServerExeToClientExe \
               LinuxPresenterThroughALockedLinuxServerToClientExe \
               LinuxPresenterThroughALockedServerExeToClientExe \
               SecondStartInTheSessionRaisesTheRunningWindow; do
    WINE_SESSION_WRAP=$xvfb run "Client.exe-$check" env WINE_RUN="$root/scripts/wine-run.sh" \
      CLIENT_EXE="$bin/Client.exe" SERVER_EXE="$bin/Server.exe" TEST_OUTPUT_DIR="$logs/client-exe" \
      "$wine_client_test" --gtest_filter="WineClientTest.$check"
  done
  # Client.exe on a Linux Server's group, open and locked: the checks count
  # Client.exe's "Multicast:" log lines, so both run in one session.
  WINE_SESSION_WRAP=$xvfb run "Client.exe-multicast" "$group_loopback" \
    env WINE_RUN="$root/scripts/wine-run.sh" \
    CLIENT_EXE="$bin/Client.exe" TEST_OUTPUT_DIR="$logs/client-exe" \
    "$wine_client_test" --gtest_filter='WineClientTest.ClientExeTakes*'
else
  echo "SKIP: $wine_client_test is missing (build the Linux tests first); Client.exe checks not run"
fi

wait
failed=0
for name in "${names[@]}"; do
  if [[ $(cat "$logs/$name.rc" 2>/dev/null) == 0 ]]; then
    echo "passed: $name"
  else
    echo "FAILED: $name (log: $logs/$name.log)"
    tail -30 "$logs/$name.log"
    failed=1
  fi
done
(( resources_ok )) || failed=1
exit $failed
