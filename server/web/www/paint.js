// SPDX-License-Identifier: GPL-3.0-or-later
'use strict';
// Putting a decoded VideoFrame on the page's canvas in the Client's colours.
// The browsers' own conversion of a BT.709 picture (drawImage, copyTo RGBA)
// scales the blue difference by 2 where BT.709 asks 2.112 (a fixed-point
// limit of their converter), which takes a saturated blue from 254 to 241.
// So the page copies the decoder's planes out and converts them itself with
// the Client's integer BT.709 limited-range formula (codec/NV12toBGRA.cpp):
//   c = max(Y - 16, 0), d = U - 128, e = V - 128
//   R = (298c + 459e + 128) >> 8
//   G = (298c - 55d - 136e + 128) >> 8
//   B = (298c + 541d + 128) >> 8
// each clamped to 0..255, a chroma sample for each 2 x 2 pixels. Ways:
//   'gl'     the planes as textures, the formula in a WebGL 2 shader;
//   'planes' the formula in WebAssembly SIMD (simd.js; in script where the
//            browser has none or the width is not a multiple of 8, or when
//            'script' is forced), then putImageData (no WebGL 2);
//   'draw'   drawImage of the frame, 'copy' copyTo RGBA and putImageData:
//            the browser's colours, for frames whose planes cannot be
//            copied; the first pictures go both ways in turn and the way
//            with the shorter median time is kept;
//   'mend'   copyTo RGBA, the blue of the browser's conversion mended
//            (WebAssembly SIMD for BGRX pictures, else script), for frames
//            without planes from a decoder whose picture of a blue test
//            frame shows the short blue scale (Firefox hands the page its
//            decoder's pictures as BGRX);
// WebGL only where it runs on the graphics card: on a software rasterizer
// (SwiftShader, llvmpipe) the browser reads each WebGL picture back for its
// compositor, and a low-latency ('desynchronized') 2d canvas painted by
// 'planes' or 'mend' reaches the screen 15 ms or more sooner at 1080p. Each
// picture is drawn when the decoder hands it out ('at=frame' in the page's
// query waits for the next animation frame instead, to measure).

const kPaintTrials = 5;  // pictures timed each way
const kPlaneFormats = ['I420', 'I420A', 'NV12'];

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function hasPlanes(frame) {
  return typeof frame.copyTo === 'function' && kPlaneFormats.includes(frame.format);
}

// The planes of an 8-bit 4:2:0 frame as copyTo laid them out: the U plane
// holds U, V pairs when v is null (NV12).
function planeViews(frame, bytes, layout) {
  const plane = (k) => ({data: bytes, offset: layout[k].offset, stride: layout[k].stride});
  const nv12 = frame.format === 'NV12';
  return {y: plane(0), u: plane(1), v: nv12 ? null : plane(2)};
}

// ---- the formula in a shader

const kVertexShader = `#version 300 es
in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

// Integer arithmetic, as the Client does it: the texels are the plane bytes.
const kFragmentShader = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D lumaPlane;
uniform sampler2D uPlane;  // U, or U and V pairs (NV12: red, green)
uniform sampler2D vPlane;
uniform bool pairs;
uniform int rows;
out vec4 colour;
int byteAt(sampler2D plane, ivec2 at, int channel) {
  return int(texelFetch(plane, at, 0)[channel] * 255.0 + 0.5);
}
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  at.y = rows - 1 - at.y;  // the canvas's first row is its top
  ivec2 shared = at / 2;  // the chroma sample of each 2 x 2 pixels
  int c = max(byteAt(lumaPlane, at, 0) - 16, 0);
  int d = byteAt(uPlane, shared, 0) - 128;
  int e = pairs ? byteAt(uPlane, shared, 1) - 128 : byteAt(vPlane, shared, 0) - 128;
  ivec3 rgb = (ivec3(298 * c + 459 * e, 298 * c - 55 * d - 136 * e, 298 * c + 541 * d) + 128) >> 8;
  colour = vec4(vec3(clamp(rgb, 0, 255)) / 255.0, 1.0);
}`;

// The picture of a frame without copied planes, as the browser converts it,
// its blue mended as mendBlue does when asked.
const kFrameShader = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D picture;
uniform int rows;
uniform bool mend;
out vec4 colour;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec3 rgb = texelFetch(picture, ivec2(at.x, rows - 1 - at.y), 0).rgb;
  if (mend) {
    ivec3 bytes = ivec3(rgb * 255.0 + 0.5);
    int blue = (1078 * bytes.b - 41 * bytes.g - 12 * bytes.r + 512) >> 10;
    rgb.b = float(clamp(blue, 0, 255)) / 255.0;
  }
  colour = vec4(rgb, 1.0);
}`;

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  return gl.getShaderParameter(shader, gl.COMPILE_STATUS) ? shader : null;
}

// A program drawing the whole canvas, its textures on units 0, 1, ...
function link(gl, fragmentSource, samplers) {
  const vertex = compile(gl, gl.VERTEX_SHADER, kVertexShader);
  const fragment = compile(gl, gl.FRAGMENT_SHADER, fragmentSource);
  if (!vertex || !fragment) return null;
  const program = gl.createProgram();
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.bindAttribLocation(program, 0, 'corner');
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  gl.useProgram(program);
  samplers.forEach((name, unit) => gl.uniform1i(gl.getUniformLocation(program, name), unit));
  return program;
}

// A WebGL 2 context on canvas with the two programs and three textures (the
// planes; the first takes a whole picture too), or null: the canvas then
// still takes a 2d context.
function makeGlPlanes(canvas) {
  const gl = canvas.getContext('webgl2', {alpha: false, antialias: false, depth: false,
                                          premultipliedAlpha: false});
  if (!gl) return null;
  const frameProgram = link(gl, kFrameShader, ['picture']);
  const planesProgram = link(gl, kFragmentShader, ['lumaPlane', 'uPlane', 'vPlane']);
  if (!frameProgram || !planesProgram) return null;
  const corners = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, corners);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  for (let unit = 0; unit < 3; unit++) {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    for (const [key, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST],
                                [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
                                [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE],
                                [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]])
      gl.texParameteri(gl.TEXTURE_2D, key, value);
  }
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  const uniforms = (program, names) =>
    Object.fromEntries(names.map((name) => [name, gl.getUniformLocation(program, name)]));
  return {gl, planesProgram, frameProgram,
          planes: uniforms(planesProgram, ['pairs', 'rows']),
          frame: uniforms(frameProgram, ['rows', 'mend'])};
}

function uploadPlane(gl, unit, plane, width, height, twoBytes) {
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.pixelStorei(gl.UNPACK_ROW_LENGTH, twoBytes ? plane.stride / 2 : plane.stride);
  const format = twoBytes ? gl.RG : gl.RED;
  const rows = plane.data.subarray(plane.offset);
  gl.texImage2D(gl.TEXTURE_2D, 0, twoBytes ? gl.RG8 : gl.R8, width, height, 0, format,
                gl.UNSIGNED_BYTE, rows);
}

function drawGlPlanes(gpu, planes, width, height) {
  const {gl} = gpu;
  gl.useProgram(gpu.planesProgram);
  const chromaWidth = (width + 1) >> 1, chromaHeight = (height + 1) >> 1;
  uploadPlane(gl, 0, planes.y, width, height, false);
  uploadPlane(gl, 1, planes.u, chromaWidth, chromaHeight, planes.v === null);
  if (planes.v) uploadPlane(gl, 2, planes.v, chromaWidth, chromaHeight, false);
  gl.uniform1i(gpu.planes.pairs, planes.v === null ? 1 : 0);
  gl.uniform1i(gpu.planes.rows, height);
  gl.viewport(0, 0, width, height);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
}

function drawGlFrame(gpu, frame, width, height, mend) {
  const {gl} = gpu;
  gl.useProgram(gpu.frameProgram);
  gl.activeTexture(gl.TEXTURE0);
  gl.pixelStorei(gl.UNPACK_ROW_LENGTH, 0);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame);
  gl.uniform1i(gpu.frame.rows, height);
  gl.uniform1i(gpu.frame.mend, mend ? 1 : 0);
  gl.viewport(0, 0, width, height);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
}

// ---- the formula in script

// A pixel is one 32-bit store (R, G, B, 255 in memory order): the luma
// term of its byte plus the chroma terms of its pair of rows and columns,
// shifted, then each channel clamped and placed by a table. The luma term
// carries the tables' offset, so every index is at least 0.
const kClampOffset = 384;
const kLumaTerm = new Int32Array(256);
const kRedAt = new Uint32Array(1024), kGreenAt = new Uint32Array(1024);
const kBlueAt = new Uint32Array(1024);
for (let k = 0; k < 256; k++) kLumaTerm[k] = 298 * Math.max(k - 16, 0) + 128 + (kClampOffset << 8);
for (let k = 0; k < 1024; k++) {
  const level = Math.min(Math.max(k - kClampOffset, 0), 255);
  kRedAt[k] = level;
  kGreenAt[k] = level << 8;
  kBlueAt[k] = ((level << 16) | 0xff000000) >>> 0;
}

function rgbaWord(term, red, green, blue) {
  return kRedAt[(term + red) >> 8] | kGreenAt[(term + green) >> 8] | kBlueAt[(term + blue) >> 8];
}

// Into pixels, the 32-bit words of an ImageData's bytes; the two rows that
// share a row of chroma samples at once, which computes each chroma term
// once for four pixels. A last odd row or column is done twice over.
function convertPlanes(planes, width, height, pixels) {
  const {y, u, v} = planes;
  const bytes = y.data;
  const step = v ? 1 : 2;  // bytes from one chroma sample to the next
  for (let row = 0; row < height; row += 2) {
    let luma = y.offset + row * y.stride;
    let cb = u.offset + (row >> 1) * u.stride;
    let cr = v ? v.offset + (row >> 1) * v.stride : cb + 1;
    let out = row * width;
    const below = row + 1 < height ? y.stride : 0;
    const outBelow = row + 1 < height ? width : 0;
    for (let x = 0; x < width; x += 2) {
      const d = bytes[cb] - 128, e = bytes[cr] - 128;
      const red = 459 * e, green = -55 * d - 136 * e, blue = 541 * d;
      const right = x + 1 < width ? 1 : 0;
      pixels[out] = rgbaWord(kLumaTerm[bytes[luma]], red, green, blue);
      pixels[out + right] = rgbaWord(kLumaTerm[bytes[luma + right]], red, green, blue);
      pixels[out + outBelow] = rgbaWord(kLumaTerm[bytes[luma + below]], red, green, blue);
      pixels[out + outBelow + right] =
          rgbaWord(kLumaTerm[bytes[luma + below + right]], red, green, blue);
      cb += step;
      cr += step;
      luma += 2;
      out += 2;
    }
  }
}

// ---- the browser's own conversion, mended

// A 32 x 32 keyframe of the Client's saturated blue, tagged BT.709 limited
// range as the presenter's stream is: Y 31, U 239, V 117, which the
// Client's formula makes blue 252; a browser that scales the blue
// difference by 2 makes it 239 or so.
const kBlueKeyframe = 'AAAAAWdCwAraJbAWoEBAKAAAAwAIAAADAeR4kTUAAAABaM4PyAAAAAFliIQEv///BFFAAEpHxwABYCjgACDrJ114';
const kBlueCodec = 'avc1.42c00a';
const kShortBlue = 246;

// Resolves to true when the browser's decoder, on the path the stream's
// pictures take, hands out a picture whose blue is short.
function measureBrowserBlue() {
  return new Promise((resolve) => {
    let decoder = null;
    const end = (short) => {
      if (decoder && decoder.state !== 'closed') decoder.close();
      resolve(short);
    };
    try {
      decoder = new VideoDecoder({
        output: (frame) => {
          const rgba = new Uint8Array(frame.allocationSize({format: 'RGBA'}));
          frame.copyTo(rgba, {format: 'RGBA'}).then((layout) => {
            frame.close();
            end(layout.length === 1 && rgba[2] < kShortBlue);
          }, () => { frame.close(); end(false); });
        },
        error: () => end(false),
      });
      decoder.configure({codec: kBlueCodec, optimizeForLatency: true});
      const data = Uint8Array.from(atob(kBlueKeyframe), (c) => c.charCodeAt(0));
      decoder.decode(new EncodedVideoChunk({type: 'key', timestamp: 0, data}));
      decoder.flush().catch(() => end(false));
    } catch (error) {
      end(false);
    }
  });
}

// True when WebGL 2 renders in software on this page (or is missing), where
// a 2d canvas reaches the screen sooner: the browser reads each WebGL
// picture back for its compositor.
function webGlInSoftware() {
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return true;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
  const lose = gl.getExtension('WEBGL_lose_context');
  if (lose) lose.loseContext();
  return /swiftshader|llvmpipe|softpipe|software/i.test(renderer);
}

// Red and green of such a conversion are right; its blue is
// Yc + 512d/256 where the Client's is Yc + 541d/256. The U difference d
// comes back from the three channels, (1.297B - G - 0.297R) / 2.808, so the
// Client's blue is B + 0.1133d = (1078B - 41G - 12R) / 1024.
// pixels: the 32-bit words of RGBA bytes, or of BGRX bytes when bgrx,
// which come out as RGBA.
function mendBlue(pixels, bgrx) {
  for (let at = 0; at < pixels.length; at++) {
    const word = pixels[at];
    const green = (word >>> 8) & 255;
    const red = bgrx ? (word >>> 16) & 255 : word & 255;
    const blue = bgrx ? word & 255 : (word >>> 16) & 255;
    pixels[at] = red | (green << 8) |
                 kBlueAt[((1078 * blue - 41 * green - 12 * red + 512) >> 10) + kClampOffset];
  }
}

// ---- the painter

class CanvasPainter {
  // forced: 'gl', 'planes', 'script', 'draw' or 'copy' to paint one way
  // only, untimed (the planes ways fall back to drawing frames whose planes
  // cannot be copied); report(kind, fields) tells the page's reports; at:
  // 'frame' to draw each picture at the next animation frame.
  constructor(canvas, forced, report, at) {
    this.canvas = canvas;
    this.report = report;
    this.forced = forced;
    const gl = forced === 'gl' || (!forced && !webGlInSoftware());
    this.gpu = gl ? makeGlPlanes(canvas) : null;
    this.context = this.gpu ? null
                            : canvas.getContext('2d', {alpha: false, desynchronized: true});
    this.way = forced === 'draw' || forced === 'copy' ? forced : null;
    this.times = {draw: [], copy: [], planes: [], gl: [], mend: []};
    this.mend = undefined;  // whether frames without planes need 'mend': not measured yet
    this.atFrame = at === 'frame';
    this.held = null;  // the picture waiting for the animation frame
    this.spare = [];   // buffers of finished copies
    this.order = 0;    // of the picture handed in last
    this.shown = -1;   // order of the picture on the canvas
  }
  // The way of painting this frame.
  nextWay(frame) {
    if (this.forced === 'draw' || this.forced === 'copy') return this.forced;
    if (!this.noPlanes && hasPlanes(frame)) return this.timed(this.gpu ? 'gl' : 'planes');
    return this.browserWay(frame);
  }
  // A frame painted by the browser's conversion: mended where its blue is
  // short, else on a 2d canvas the quicker of drawImage and copyTo.
  browserWay(frame) {
    // Browser's colours until the measurement is in.
    if (this.mend === undefined) {
      this.mend = false;
      measureBrowserBlue().then((short) => { this.mend = short; });
    }
    if (this.mend && (this.gpu || typeof frame.copyTo === 'function')) return this.timed('mend');
    if (this.gpu) return 'draw';  // a WebGL canvas has no 2d painting
    if (this.way) return this.way;
    const {draw, copy} = this.times;
    if (draw.length < kPaintTrials || copy.length < kPaintTrials)
      return draw.length <= copy.length ? 'draw' : 'copy';
    this.way = median(copy) < median(draw) ? 'copy' : 'draw';
    this.report('paint', {way: this.way, draw: median(draw), copy: median(copy)});
    return this.way;
  }
  // A way of the Client's colours, told once its first pictures are timed.
  timed(way) {
    const times = this.times[way];
    if (times.length === kPaintTrials && !this.toldWay) {
      this.toldWay = true;
      const context = this.gpu ? this.gpu.gl : this.context;
      const attributes = context.getContextAttributes ? context.getContextAttributes() : {};
      this.report('paint', {way, [way]: median(times), webgl: this.gpu !== null,
                            simd: this.simdUsed === true,
                            lowLatency: attributes.desynchronized === true,
                            at: this.atFrame ? 'frame' : 'output'});
    }
    return way;
  }
  // Puts the frame on the canvas and closes it; then(drawnAt) once it is
  // there. A picture overtaken by a later one is closed without a call.
  paint(frame, then) {
    if (!this.atFrame) return this.paintNow(frame, then);
    // The newest picture waits for the animation frame, the one it
    // overtakes is closed.
    if (this.held) this.held.frame.close();
    this.held = {frame, then};
    if (!this.frameAsked) {
      this.frameAsked = true;
      requestAnimationFrame(() => {
        this.frameAsked = false;
        const held = this.held;
        this.held = null;
        if (held) this.paintNow(held.frame, held.then);
      });
    }
  }
  paintNow(frame, then) {
    const order = ++this.order;
    const way = this.nextWay(frame);
    if (way === 'gl' || way === 'planes') this.copyPlanes(frame, order, way, then);
    else if (this.gpu) this.draw(frame, order, way, then);  // mended in the shader
    else if ((way === 'copy' || way === 'mend') && typeof frame.copyTo === 'function')
      this.copy(frame, order, way, then);
    else this.draw(frame, order, way, then);
  }
  // Once the copy of a frame is in: true when it is still the newest.
  finished(frame, order, buffer) {
    frame.close();
    if (this.spare.length < 2) this.spare.push(buffer);
    if (order <= this.shown) return false;
    this.shown = order;
    return true;
  }
  done(way, start, order, then) {
    const drawnAt = performance.now();
    const times = this.times[way];
    if (times.length < kPaintTrials) times.push(drawnAt - start);
    if (this.shown === order) then(drawnAt);
  }
  draw(frame, order, way, then) {
    const start = performance.now();
    const mend = way === 'mend';
    if (this.gpu) drawGlFrame(this.gpu, frame, frame.displayWidth, frame.displayHeight, mend);
    else this.context.drawImage(frame, 0, 0);
    frame.close();
    this.shown = order;
    if (mend || (!this.way && !this.gpu)) this.done(mend ? 'mend' : 'draw', start, order, then);
    else then(performance.now());
  }
  copy(frame, order, way, then) {
    const start = performance.now();
    const {width, height} = frame.visibleRect;
    let image = this.spare.pop();
    if (!(image instanceof ImageData) || image.width !== width || image.height !== height)
      image = new ImageData(width, height);
    const drawInstead = () => {
      this.way = 'draw';
      this.mend = false;
      this.draw(frame, order, 'draw', then);
    };
    // A picture the browser has converted already (Firefox's BGRX) is
    // copied as it is, its channels put in order by the mend: a copy to
    // RGBA takes Firefox half as long again.
    const bgrx = way === 'mend' && (frame.format === 'BGRX' || frame.format === 'BGRA');
    frame.copyTo(image.data, bgrx ? {} : {format: 'RGBA'}).then((layout) => {
      // A browser that ignores the format copies the YUV planes.
      if (layout.length !== 1) return drawInstead();
      if (this.finished(frame, order, image))
        this.context.putImageData(way === 'mend' ? this.mended(image, bgrx) : image, 0, 0);
      if (!this.way || way === 'mend') this.done(way, start, order, then);
      else if (this.shown === order) then(performance.now());
    }, drawInstead);
  }
  // The WebAssembly SIMD converter, made at first use; null where the
  // browser has none or the script is forced.
  simdConverter() {
    if (this.simd === undefined) this.simd = this.forced === 'script' ? null : makeSimdConverter();
    return this.simd;
  }
  // The picture of the planes as an ImageData: WebAssembly SIMD where the
  // browser has it and the width is a multiple of 8, else script.
  convert(planes, width, height) {
    if (this.simdConverter() && width % 8 === 0) {
      this.simdUsed = true;
      return convertPlanesSimd(this.simd, planes, width, height);
    }
    if (!this.image || this.image.width !== width || this.image.height !== height) {
      this.image = new ImageData(width, height);
      this.pixels = new Uint32Array(this.image.data.buffer);  // little-endian words
    }
    convertPlanes(planes, width, height, this.pixels);
    return this.image;
  }
  // The copy of a picture in the browser's colours with its blue mended:
  // WebAssembly SIMD for BGRX pictures of whole vectors (1.5 ms at 1080p,
  // the copy into its memory included), else script in place.
  mended(image, bgrx) {
    if (bgrx && this.simdConverter() && (image.width * image.height) % 4 === 0) {
      this.simdUsed = true;
      return mendBgrxSimd(this.simd, image.data, image.width, image.height);
    }
    mendBlue(new Uint32Array(image.data.buffer), bgrx);
    return image;
  }
  copyPlanes(frame, order, way, then) {
    const start = performance.now();
    const {width, height} = frame.visibleRect;
    const rect = {x: frame.visibleRect.x, y: frame.visibleRect.y, width, height};
    const size = frame.allocationSize({rect});
    let bytes = this.spare.pop();
    if (!(bytes instanceof Uint8Array) || bytes.length !== size) bytes = new Uint8Array(size);
    const drawInstead = () => {
      this.noPlanes = true;
      this.draw(frame, order, 'draw', then);
    };
    frame.copyTo(bytes, {rect}).then((layout) => {
      const planes = planeViews(frame, bytes, layout);
      if (!this.finished(frame, order, bytes)) return;
      if (way === 'gl') {
        drawGlPlanes(this.gpu, planes, width, height);
      } else {
        this.context.putImageData(this.convert(planes, width, height), 0, 0);
      }
      this.done(way, start, order, then);
    }, drawInstead);
  }
}
