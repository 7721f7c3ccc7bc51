#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# GstOracleTest.sh MODE COLUMNS ROWS LOSS BIN_DIR STREAM_DIR: GStreamer as
# the other end of the RTP layer, over loopback (run it in a private network
# namespace), with LOSS (0.05: 5 %) of the media packets left out at random
# and FEC of COLUMNS x ROWS (0 x 0: plain RFC 6184 without FEC).
#   to-gstreamer: rtp_send_tool sends the ffmpeg tool's stream
#     (STREAM_DIR/stream.h264); GStreamer's 2022-1 decoder, depayloader and
#     libav decoder must give ffmpeg's own decode of it byte for byte.
#   from-gstreamer: GStreamer encodes test pictures with x264, packetizes
#     and protects them; rtp_receive_tool must give the NAL units x264 made.
set -euo pipefail
mode=$1 columns=$2 rows=$3 loss=$4 bin=$5 streams=$6
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
port=5000
rtp_caps="application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96"

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
bound() { ss -lun | grep -q ":$1 "; }
size_at_least() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$2" ]; }

to_gstreamer() {
  gst-launch-1.0 -e -q \
    rtpst2022-1-fecdec name=fec ! rtpjitterbuffer latency=1000 ! rtph264depay ! avdec_h264 ! \
      videoconvert ! video/x-raw,format=NV12 ! filesink location=out.nv12 \
    udpsrc port=$port buffer-size=4194304 caps="$rtp_caps" ! fec.sink \
    udpsrc port=$((port + 2)) buffer-size=4194304 caps="application/x-rtp,payload=96" ! fec.fec_0 \
    udpsrc port=$((port + 4)) buffer-size=4194304 caps="application/x-rtp,payload=96" ! fec.fec_1 &
  local gst=$!
  wait_for 60 bound $((port + 4))
  "$bin/rtp_send_tool" "$streams/stream.h264" $port "$columns" "$rows" "$loss" 1
  local size; size=$(stat -c %s "$streams/reference.nv12")
  wait_for 120 size_at_least out.nv12 "$size" || echo "GStreamer decoded $(stat -c %s out.nv12) of $size bytes"
  kill -INT $gst
  wait $gst || true
  cmp out.nv12 "$streams/reference.nv12"
  echo "GStreamer's decode is ffmpeg's, byte for byte"
}

from_gstreamer() {
  "$bin/rtp_receive_tool" $port "$loss" 1 got.h264 sent.h264 > receive.log &
  local receiver=$!
  wait_for 60 bound $((port + 4))
  gst-launch-1.0 -q videotestsrc num-buffers=90 is-live=true pattern=smpte ! \
    video/x-raw,width=640,height=360,framerate=30/1,format=I420 ! \
    x264enc key-int-max=30 tune=zerolatency speed-preset=ultrafast ! \
    video/x-h264,stream-format=byte-stream ! tee name=t \
    t. ! queue ! filesink location=sent.h264 \
    t. ! queue ! rtph264pay pt=96 ssrc=0 config-interval=0 mtu=1200 ! \
      rtpst2022-1-fecenc columns="$columns" rows="$rows" name=fec ! udpsink host=127.0.0.1 port=$port \
    fec.fec_0 ! udpsink host=127.0.0.1 port=$((port + 2)) async=false \
    fec.fec_1 ! udpsink host=127.0.0.1 port=$((port + 4)) async=false
  local status=0
  wait $receiver || status=$?
  cat receive.log
  return $status
}

case $mode in
  to-gstreamer) to_gstreamer ;;
  from-gstreamer) from_gstreamer ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
