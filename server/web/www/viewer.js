// SPDX-License-Identifier: GPL-3.0-or-later
'use strict';
// The browser viewer: one WebSocket to the server, the share state as text
// ("idle", "active"), who presents as a JSON text ({"presenter": user,
// "machine": machine, "address": address}, all "" when nobody does), each access unit as a binary message: flags (bit 0
// keyframe), width and height (u16 little-endian), then the H.264 bytes in
// Annex B form. WebCodecs decodes where the page has it (secure pages) and
// paint.js paints its pictures; elsewhere Media Source Extensions play
// fragmented MP4 built here.

const kTitleSearching = '실습실 화면 공유 - [서버 탐색 중...]';
const kTitleIdle = '실습실 화면 공유 - [대기 중 / 연결됨]';
const kTitleViewing = '실습실 화면 공유 - [시청 중] (F11 / 더블클릭: 전체화면)';
const kStatusSearching =
    '실습실 화면 공유 서버를 찾는 중입니다...\n(서버 프로그램이 실행 중인지 확인해 주세요.)';
const kStatusConnected = '서버에 연결되었습니다.\n발표자의 공유를 기다려 주세요.';
const kReconnectMs = 1000;
const kPingMs = 20000;
const kSettleMs = 100;
const kLiveSeekableSeconds = 1e9;
const kCatchUpSeconds = 0.07;
const kCatchUpRate = 1.1;
const kDecoderBehindMs = 1000;

const params = new URLSearchParams(location.search);
const reportMode = params.has('report') ? params.get('report') || 'events' : '';
const reportId = params.get('id') || '0';
const forcedPath = params.get('path');  // 'mse' to try the fallback where WebCodecs exists
const forcedPaint = params.get('paint');  // 'gl', 'planes', 'script', 'draw' or 'copy' (paint.js)
const paintAt = params.get('at');  // 'frame': at the next animation frame, not at once (paint.js)
// The decoder's hardwareAcceleration: the browser's choice unless the query
// asks ('decode=prefer-software'), to measure.
const decodeWith = params.get('decode') || 'no-preference';

const canvas = document.getElementById('picture');
const video = document.getElementById('video');
const statusBox = document.getElementById('status');
const presenterBox = document.getElementById('presenter');
let socket = null;

function report(kind, fields) {
  if (reportMode && socket && socket.readyState === WebSocket.OPEN)
    socket.send('report ' + reportId + ' ' + kind + ' ' + JSON.stringify(fields || {}));
}

function reportPixels(index, source, width, height) {
  if (reportMode !== 'pixels' || !socket || socket.readyState !== WebSocket.OPEN)
    return;
  const dump = new OffscreenCanvas(width, height);
  const context = dump.getContext('2d');
  context.drawImage(source, 0, 0, width, height);
  const rgba = context.getImageData(0, 0, width, height).data;
  const message = new Uint8Array(12 + rgba.length);
  new DataView(message.buffer).setUint32(0, index, true);
  new DataView(message.buffer).setUint32(4, width, true);
  new DataView(message.buffer).setUint32(8, height, true);
  message.set(rgba, 12);
  socket.send(message);
}

// ---- what the window shows

let viewState = 'searching';
let picturePath = null;

function show(state) {
  viewState = state;
  const viewing = state === 'viewing';
  document.title = viewing ? kTitleViewing : state === 'idle' ? kTitleIdle : kTitleSearching;
  const hasPicture = viewing && picturePath !== null && picturePath.hasPicture;
  statusBox.hidden = hasPicture;
  statusBox.textContent = state === 'searching' ? kStatusSearching : kStatusConnected;
  canvas.hidden = !(hasPicture && picturePath.element === canvas);
  // The player draws only while shown, so the video stays in the page for
  // the whole share, the text above it until the first picture.
  video.hidden = !(viewing && picturePath !== null && picturePath.element === video);
  presenterBox.hidden = presenterText === '' || !viewing;
  report('state', {state, title: document.title, status: statusBox.hidden ? '' : statusBox.textContent,
                   path: picturePath ? picturePath.name : ''});
}

// "발표: 김선생 (PC-01)": the user and the machine, only the one known, or
// the address; shown while someone presents.
let presenterText = '';

function presenterLine(info) {
  const user = info.presenter || '', machine = info.machine || '';
  const label = user && machine ? user + ' (' + machine + ')' : user || machine || info.address || '';
  return label ? '발표: ' + label : '';
}

function showPresenter(text) {
  presenterText = text;
  presenterBox.textContent = text;
  presenterBox.hidden = text === '' || viewState !== 'viewing';
  report('presenter', {text: presenterBox.hidden ? '' : text});
}

function pictureShown() {
  if (viewState === 'viewing' && statusBox.hidden === false)
    show('viewing');
}

// ---- H.264 helpers

function* nalUnits(bytes) {
  let i = 0;
  const n = bytes.length;
  let start = -1;
  while (i + 2 < n) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      if (start >= 0) {
        let end = i;
        while (end > start && bytes[end - 1] === 0) end--;
        yield bytes.subarray(start, end);
      }
      i += 3;
      start = i;
    } else {
      i++;
    }
  }
  if (start >= 0 && start < n) yield bytes.subarray(start, n);
}

function findParameterSets(bytes) {
  let sps = null, pps = null;
  for (const nal of nalUnits(bytes)) {
    const type = nal[0] & 0x1f;
    if (type === 7 && !sps) sps = nal;
    if (type === 8 && !pps) pps = nal;
  }
  return {sps, pps};
}

function joinBytes(parts) {
  if (parts.length === 1) return parts[0];
  const joined = new Uint8Array(parts.reduce((size, part) => size + part.length, 0));
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.length;
  }
  return joined;
}

function hex2(value) {
  return value.toString(16).padStart(2, '0');
}

// "avc1.PPCCLL": profile, constraint flags and level from the SPS.
function codecString(sps) {
  return 'avc1.' + hex2(sps[1]) + hex2(sps[2]) + hex2(sps[3]);
}

// ---- WebCodecs

class WebCodecsPath {
  constructor(onError) {
    this.name = 'webcodecs';
    this.element = canvas;
    this.painter = new CanvasPainter(canvas, forcedPaint, report, paintAt);
    this.onError = onError;
    this.decoder = null;
    this.hasPicture = false;
    this.pending = new Map();  // timestamp -> arrival time and index
    this.newestIndex = -1;
  }
  static available() {
    return typeof VideoDecoder === 'function' && typeof EncodedVideoChunk === 'function';
  }
  feed(unit) {
    this.newestIndex = unit.index;
    // A decoder that fell far behind the stream (a machine too slow for
    // it) starts again at a keyframe, asked for at once, instead of showing
    // ever older pictures. A late joiner's cached pictures all arrive at
    // once, so they are never behind by their arrival times.
    const oldest = this.pending.values().next().value;
    if (this.decoder && oldest && unit.arrival - oldest.arrival > kDecoderBehindMs) {
      this.stop();
      if (!unit.keyframe) {
        this.onError('the decoder fell behind');
        return;
      }
    }
    if (!this.decoder) {
      if (!unit.keyframe) return;
      const {sps} = findParameterSets(unit.data);
      if (!sps) return;
      this.decoder = new VideoDecoder({
        output: (frame) => this.draw(frame),
        error: (error) => this.fail(error),
      });
      this.decoder.configure({codec: codecString(sps), optimizeForLatency: true,
                              hardwareAcceleration: decodeWith});
    }
    const timestamp = unit.index * 33333;
    this.pending.set(timestamp, unit);
    try {
      this.decoder.decode(new EncodedVideoChunk({
        type: unit.keyframe ? 'key' : 'delta', timestamp, data: unit.data}));
    } catch (error) {
      this.fail(error);
    }
  }
  // Draws the newest picture only: while newer units have arrived (the
  // cached pictures a late joiner is sent at once) a picture is decoded for
  // what follows and closed without drawing.
  draw(frame) {
    const decodedAt = performance.now();
    const unit = this.pending.get(frame.timestamp);
    // This and any older unit the decoder passed over are done.
    for (const timestamp of this.pending.keys()) {
      if (timestamp > frame.timestamp) break;
      this.pending.delete(timestamp);
    }
    if (!unit || unit.index < this.newestIndex) {
      frame.close();
      return;
    }
    if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
      canvas.width = frame.displayWidth;
      canvas.height = frame.displayHeight;
    }
    const decoder = this.decoder;
    this.painter.paint(frame, (drawnAt) => {
      if (this.decoder !== decoder) return;  // stopped while the picture was copied
      this.hasPicture = true;
      pictureShown();
      report('drawn', {index: unit.index, latency: drawnAt - unit.arrival, path: this.name,
                       decoded: decodedAt - unit.arrival});
      reportPixels(unit.index, canvas, canvas.width, canvas.height);
    });
  }
  fail(error) {
    if (!this.decoder) return;
    this.stop();
    this.onError(String(error && error.message || error));
  }
  stop() {
    const decoder = this.decoder;
    this.decoder = null;
    this.pending.clear();
    if (decoder && decoder.state !== 'closed') {
      try { decoder.close(); } catch (e) { /* already closed by its error */ }
    }
  }
  clear() {
    this.stop();
    this.hasPicture = false;
  }
}

// ---- Media Source Extensions

// A picture's media time in whole milliseconds: the player reports it
// rounded to microseconds, pictures lie a 30th of a second apart.
function mediaKey(seconds) {
  return Math.round(seconds * 1000);
}

class MsePath {
  constructor(onError) {
    this.name = 'mse';
    this.element = video;
    this.onError = onError;
    this.hasPicture = false;
    this.muxer = null;
    this.source = null;
    this.buffer = null;
    this.queue = [];
    this.times = new Map();  // mediaKey -> arrival time and index
    this.newestTime = 0;     // of the newest fragment, in seconds
    this.initialized = false;  // the initialization segment has been appended
    this.newestIndex = -1;
    this.drawnIndex = -1;
    this.watching = false;
  }
  static available() {
    return typeof MediaSource === 'function';
  }
  feed(unit) {
    this.newestIndex = unit.index;
    if (!this.muxer) {
      if (!unit.keyframe) return;
      const {sps, pps} = findParameterSets(unit.data);
      if (!sps || !pps) return;
      this.start(sps, pps, unit.width, unit.height);
      if (!this.muxer) return;
    }
    const fragment = this.muxer.fragment(unit.data, unit.keyframe);
    this.times.set(mediaKey(fragment.time), unit);
    this.newestTime = fragment.time;
    this.append(fragment.bytes);
    this.settleLater(fragment.time);
  }
  // The player holds the newest picture back until one more follows, and a
  // presenter's still screen sends none: when nothing newer comes soon, a
  // seek to the newest picture shows it. The picture a seek ends on counts
  // as drawn: a late joiner's first picture may have been presented while
  // the player was still seeking to it, and nothing follows on a still screen.
  settleLater(time) {
    clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      if (!this.buffer || this.drawnIndex >= this.newestIndex) return;
      if (video.readyState === HTMLMediaElement.HAVE_NOTHING || this.buffer.updating) {
        this.settleLater(time);  // the picture is not in the player yet
        return;
      }
      const index = this.newestIndex;
      const key = mediaKey(time);
      video.addEventListener('seeked', () => {
        if (index !== this.newestIndex) return;
        const unit = this.times.get(key);
        if (unit) this.count(unit, key);
        else reportPixels(index, video, video.videoWidth, video.videoHeight);
      }, {once: true});
      video.currentTime = time + 0.001;
    }, kSettleMs);
  }
  // A picture of unit is on the screen: it and every older one are done.
  count(unit, key) {
    for (const older of this.times.keys())
      if (older <= key) this.times.delete(older);
    this.hasPicture = true;
    this.drawnIndex = unit.index;
    pictureShown();
    report('drawn', {index: unit.index, latency: performance.now() - unit.arrival, path: this.name});
    reportPixels(unit.index, video, video.videoWidth, video.videoHeight);
  }
  start(sps, pps, width, height) {
    const type = 'video/mp4; codecs="' + codecString(sps) + '"';
    if (!MediaSource.isTypeSupported(type)) {
      this.onError('unsupported ' + type);
      return;
    }
    this.muxer = new Fmp4Muxer(sps, pps, width, height);
    this.source = new MediaSource();
    video.src = URL.createObjectURL(this.source);
    this.queue = [this.muxer.initSegment()];
    this.source.addEventListener('sourceopen', () => {
      if (!this.source) return;
      try {
        // An endless duration marks the stream live.
        this.source.duration = Infinity;
        // Any time is seekable, buffered or not: the start of a late joiner
        // is set before its pictures are in the buffer.
        if (typeof this.source.setLiveSeekableRange === 'function')
          this.source.setLiveSeekableRange(0, kLiveSeekableSeconds);
        this.buffer = this.source.addSourceBuffer(type);
        this.buffer.mode = 'segments';
        this.buffer.addEventListener('updateend', () => {
          this.keepLive();
          this.pump();
        });
        this.buffer.addEventListener('error', () => this.fail('source buffer error'));
        this.pump();
      } catch (error) {
        this.fail(error);
      }
    }, {once: true});
    video.onloadedmetadata = () => this.pump();
    video.onerror = () => this.fail(video.error ? video.error.message : 'video error');
    this.watchFrames();
    video.play().catch(() => {});
  }
  append(bytes) {
    this.queue.push(bytes);
    this.pump();
  }
  // The initialization segment goes alone, then everything waiting in one
  // append. When several pictures wait before the first is shown (a late
  // joiner's cached pictures arrive at once), the player is sent to the
  // newest while the buffer holds nothing but the initialization, so the
  // others are decoded to reach it and not shown one by one.
  pump() {
    if (!this.buffer || this.buffer.updating || this.queue.length === 0) return;
    let bytes;
    if (!this.initialized) {
      bytes = this.queue.shift();
      this.initialized = true;
    } else {
      if (this.drawnIndex < 0 && this.queue.length > 1) {
        if (video.readyState === HTMLMediaElement.HAVE_NOTHING)
          return;  // until the player has read the initialization: 'loadedmetadata'
        video.currentTime = this.newestTime + 0.001;
      }
      bytes = joinBytes(this.queue);
      this.queue = [];
    }
    try {
      this.buffer.appendBuffer(bytes);
    } catch (error) {
      this.fail(error);
    }
  }
  // Plays at the newest picture: a player that fell more than 0.3 s behind
  // goes to it.
  keepLive() {
    const ranges = this.buffer.buffered;
    if (ranges.length === 0) return;
    const end = ranges.end(ranges.length - 1);
    const behind = end - video.currentTime;
    if (behind > 0.3 || video.currentTime < ranges.start(0))
      video.currentTime = Math.max(ranges.start(ranges.length - 1), end - 0.034);
    // A little faster while more than a few pictures behind the newest.
    video.playbackRate = behind > kCatchUpSeconds ? kCatchUpRate : 1;
    if (video.paused) video.play().catch(() => {});
  }
  watchFrames() {
    if (this.watching || typeof video.requestVideoFrameCallback !== 'function') return;
    this.watching = true;
    const onFrame = (now, metadata) => {
      if (!this.muxer) { this.watching = false; return; }
      // A picture presented during a seek is on its way to the newest one:
      // the player's start at the first cached picture of a late joiner,
      // under the text that covers the stage until a picture counts.
      const key = mediaKey(metadata.mediaTime);
      const unit = video.seeking ? null : this.times.get(key);
      if (unit) this.count(unit, key);
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  }
  fail(error) {
    if (!this.muxer) return;
    this.stop();
    this.onError(String(error && error.message || error));
  }
  stop() {
    clearTimeout(this.settleTimer);
    this.drawnIndex = -1;
    this.newestTime = 0;
    this.initialized = false;
    this.muxer = null;
    this.buffer = null;
    this.queue = [];
    this.times.clear();
    if (this.source) {
      this.source = null;
      video.removeAttribute('src');
      video.load();
    }
  }
  clear() {
    this.stop();
    this.hasPicture = false;
  }
}

// ---- the connection

let unitIndex = 0;

function choosePath() {
  const onError = (message) => {
    // Start again at the next keyframe; the server limits how often the
    // presenter is asked.
    report('decodeError', {message});
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send('keyframe');
      report('keyframe', {});
    }
  };
  if (forcedPath !== 'mse' && WebCodecsPath.available()) return new WebCodecsPath(onError);
  if (MsePath.available()) return new MsePath(onError);
  return null;
}

function onUnit(buffer) {
  if (buffer.byteLength <= 5 || !picturePath) return;
  const view = new DataView(buffer);
  picturePath.feed({
    keyframe: (view.getUint8(0) & 1) === 1,
    width: view.getUint16(1, true),
    height: view.getUint16(3, true),
    data: new Uint8Array(buffer, 5),
    arrival: performance.now(),
    index: unitIndex++,
  });
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const ws = new WebSocket(scheme + location.host + '/ws');
  ws.binaryType = 'arraybuffer';
  let pinger = 0;
  let pinged = 0;
  let opened = false;
  // The server closes a page it hears nothing from for 50 s. A hidden tab's
  // timers may fire only once a minute, so arriving messages ping as well.
  const ping = () => {
    pinged = performance.now();
    ws.send('ping');
  };
  ws.onopen = () => {
    opened = true;
    socket = ws;
    pinged = performance.now();
    pinger = setInterval(ping, kPingMs);
  };
  ws.onmessage = (event) => {
    if (performance.now() - pinged >= kPingMs) ping();
    if (typeof event.data !== 'string') return onUnit(event.data);
    if (event.data.startsWith('{')) {
      let info = null;
      try {
        info = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      return showPresenter(presenterLine(info));
    }
    if (teacherRule(event.data)) return;
    if (event.data === 'idle') {
      if (picturePath) picturePath.clear();
      show('idle');
    } else if (event.data === 'active') {
      if (picturePath) picturePath.clear();
      unitIndex = 0;
      show('viewing');
    }
  };
  ws.onclose = () => {
    clearInterval(pinger);
    if (socket === ws) socket = null;
    if (picturePath) picturePath.clear();
    presenterText = '';
    teacherRule('fullscreen:off');  // a new socket hears the rule again
    show('searching');
    // In a locked lab a socket that never opened had no good token.
    if (locked && !opened) askForCode('');
    else setTimeout(connect, kReconnectMs);
  };
}

// ---- a locked lab's viewing code

// The page of a locked lab comes over HTTPS only, and its WebSocket opens
// only with the token a right code is answered with: a cookie the server
// sets, sent with the WebSocket's request only. The page tries its socket
// first (a reloaded page still has its token), and asks for the code when
// the socket does not open.
const locked = document.documentElement.hasAttribute('data-locked');
const codeForm = document.getElementById('codeForm');
const codeInput = document.getElementById('code');
const codeMessage = document.getElementById('codeMessage');
const kCodeWrong = '코드가 맞지 않습니다. 다시 입력하세요.\nWrong code, please try again.';
const kCodeWait = '틀린 코드를 너무 많이 입력했습니다. 1분 뒤에 다시 입력하세요.\n' +
    'Too many wrong codes: try again in a minute.';
const kCodeFailed = '서버에 연결하지 못했습니다. 다시 입력하세요.\n' +
    'The server could not be reached, please try again.';

function askForCode(message) {
  codeMessage.textContent = message;
  codeForm.hidden = false;
  codeInput.focus();
}

async function sendCode(event) {
  event.preventDefault();
  const code = codeInput.value.trim();
  codeInput.value = '';
  let answer = null;
  try {
    answer = await fetch('/code', {method: 'POST', body: code, cache: 'no-store'});
  } catch (error) {
    answer = null;
  }
  if (answer && answer.ok) {
    codeForm.hidden = true;
    connect();
    return;
  }
  const status = answer ? answer.status : 0;
  askForCode(status === 403 ? kCodeWrong : status === 429 ? kCodeWait : kCodeFailed);
}
codeForm.addEventListener('submit', sendCode);

// ---- full screen

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else document.documentElement.requestFullscreen().catch(() => {});
}
document.getElementById('fullscreen').addEventListener('click', toggleFullScreen);
document.getElementById('stage').addEventListener('dblclick', toggleFullScreen);

// ---- the teacher's full screen

// While the teacher has every viewer watch in full screen ("fullscreen:on"
// until "fullscreen:off") the page offers one big button: a page may enter
// full screen only from the user's own click.
const teacherButton = document.getElementById('teacherFullscreen');
function teacherRule(text) {
  if (text !== 'fullscreen:on' && text !== 'fullscreen:off') return false;
  teacherButton.hidden = text === 'fullscreen:off';
  return true;
}
teacherButton.addEventListener('click', () => {
  if (!document.fullscreenElement)
    document.getElementById('stage').requestFullscreen().catch(() => {});
});

picturePath = choosePath();
show('searching');
connect();
