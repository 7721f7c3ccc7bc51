#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# MakeFfmpegStream.sh FFMPEG OUT_DIR: a 960 x 540 H.264 stream made by the
# ffmpeg tool (30 pictures, High profile, no B-pictures, IDR pictures at 0
# and 15 carrying their parameter sets, an access unit delimiter before each
# picture) and ffmpeg's own decode of it as NV12, for the tests that decode
# with the platform's decoder.
set -euo pipefail
ffmpeg=$1
out=$2
mkdir -p "$out"
"$ffmpeg" -loglevel error -nostdin -y -f lavfi -i testsrc2=size=960x540:rate=30 -frames:v 30 \
  -c:v libx264 -profile:v high -preset veryfast -bf 0 -g 15 -keyint_min 15 -sc_threshold 0 \
  -x264-params aud=1 -pix_fmt yuv420p -f h264 "$out/stream.h264.tmp"
"$ffmpeg" -loglevel error -nostdin -y -f h264 -i "$out/stream.h264.tmp" \
  -f rawvideo -pix_fmt nv12 "$out/reference.nv12"
mv "$out/stream.h264.tmp" "$out/stream.h264"
