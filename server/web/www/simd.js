// SPDX-License-Identifier: GPL-3.0-or-later
'use strict';
// The Client's integer BT.709 formula (see paint.js) in WebAssembly SIMD,
// eight pixels of a row at a time, bit for bit the same: c = Y - 16
// (saturating at 0), d = U - 128 and e = V - 128 as 16-bit lanes, each
// chroma lane doubled for its two pixels; 298c + 128 and the chroma
// products as 32-bit lanes (extmul), added, shifted by 8; then narrowed
// with saturation to 16 and to 8 bits, which is the clamp to 0..255; two
// shuffles interleave R, G, B and 255. At 1080p about 2 ms against 4.4 ms
// for the script. The module is assembled here from its instructions, so
// the page needs no build step: two functions, for I420 and NV12 planes,
// a third that mends the blue of a picture the browser converted (BGRX,
// paint.js's mendBlue), and its memory, which holds the planes and the
// picture.

// LEB128, unsigned or signed.
function leb(value, signed) {
  const bytes = [];
  for (;;) {
    const byte = value & 0x7f;
    value = signed ? value >> 7 : value >>> 7;
    const done = signed ? (value === 0 && !(byte & 0x40)) || (value === -1 && (byte & 0x40))
                        : value === 0;
    bytes.push(done ? byte : byte | 0x80);
    if (done) return bytes;
  }
}

// The 16 bytes of a vector of equal lanes, little-endian.
function lanes(value, count) {
  const bytes = [];
  const width = 16 / count;
  for (let k = 0; k < count; k++)
    for (let b = 0; b < width; b++) bytes.push((value >> (8 * b)) & 255);
  return bytes;
}

// Instructions, by their opcodes.
const wasm = {
  get: (k) => [0x20, k],
  set: (k) => [0x21, k],
  tee: (k) => [0x22, k],
  i32: (n) => [0x41, ...leb(n, true)],
  add: [0x6a],
  mul: [0x6c],
  shl: [0x74],
  shrU: [0x76],
  geU: [0x4f],
  brIf: (depth) => [0x0d, depth],
  br: (depth) => [0x0c, depth],
  blockLoop: [0x02, 0x40, 0x03, 0x40],  // a block with a loop in it
  endLoopBlock: [0x0b, 0x0b],
  simd: (op, ...rest) => [0xfd, ...leb(op), ...rest],
};
const v128 = {
  i16: (n) => wasm.simd(0x0c, ...lanes(n, 8)),  // v128.const
  i32: (n) => wasm.simd(0x0c, ...lanes(n, 4)),
  load8x8u: wasm.simd(0x02, 3, 0),  // 8 bytes widened to 16-bit lanes
  load: wasm.simd(0x00, 4, 0),
  store: wasm.simd(0x0b, 4, 0),
  and: wasm.simd(0x4e),
  or: wasm.simd(0x50),
  shl32: wasm.simd(0xab),   // i32x4 shifts by an i32 on the stack
  shrS32: wasm.simd(0xac),
  shrU32: wasm.simd(0xad),
  mul32: wasm.simd(0xb5),
  minS32: wasm.simd(0xb6),
  maxS32: wasm.simd(0xb8),
  shuffle: (bytes) => wasm.simd(0x0d, ...bytes),
  sub16: wasm.simd(0x91),
  subSatU16: wasm.simd(0x93),
  extmulLow: wasm.simd(0xbc),   // i32x4.extmul_low_i16x8_s
  extmulHigh: wasm.simd(0xbd),
  add32: wasm.simd(0xae),
  shr8: [...wasm.i32(8), ...wasm.simd(0xac)],  // i32x4.shr_s by 8
  narrow32to16: wasm.simd(0x85),  // signed, saturating
  narrow16to8: wasm.simd(0x66),   // to unsigned, saturating
};

// Shuffle bytes that double 16-bit lanes first, first + step, ... (four).
function doubled(first, step) {
  const bytes = [];
  for (let k = 0; k < 4; k++) {
    const lane = first + step * k;
    bytes.push(2 * lane, 2 * lane + 1, 2 * lane, 2 * lane + 1);
  }
  return bytes;
}

// Shuffle bytes taking pixels start..start+3 of R G (first vector) and B A.
function interleaved(start) {
  const bytes = [];
  for (let k = start; k < start + 4; k++) bytes.push(k, k + 8, k + 16, k + 24);
  return bytes;
}

// The body of convert(y, yStride, u, uStride, v, vStride, width, height,
// out): byte offsets and strides into the memory, width a multiple of 8.
function convertBody(nv12) {
  const {get, set, tee, i32, add, mul} = wasm;
  // Locals: the parameters, six i32, nine v128.
  const [Y, YS, U, US, V, VS, W, H, OUT] = [0, 1, 2, 3, 4, 5, 6, 7, 8];
  const [ROW, X, YP, UP, VP, OP] = [9, 10, 11, 12, 13, 14];
  const [C, DD, ED, LO, HI, R16, G16, B16, T] = [15, 16, 17, 18, 19, 20, 21, 22, 23];
  // A channel: 298c + 128 plus each chroma lane times its factor, >> 8.
  const channel = (terms) => {
    const half = (extmul, luma) => [
      ...get(luma),
      ...terms.flatMap(([chroma, k]) => [...get(chroma), ...v128.i16(k), ...extmul, ...v128.add32]),
      ...v128.shr8,
    ];
    return [...half(v128.extmulLow, LO), ...half(v128.extmulHigh, HI), ...v128.narrow32to16];
  };
  const difference = (at) => [...get(at), ...v128.load8x8u, ...v128.i16(128), ...v128.sub16];
  const chroma = nv12
    ? [...difference(UP), ...tee(T), ...get(T), ...v128.shuffle(doubled(0, 2)), ...set(DD),
       ...get(T), ...get(T), ...v128.shuffle(doubled(1, 2)), ...set(ED)]
    : [...difference(UP), ...tee(T), ...get(T), ...v128.shuffle(doubled(0, 1)), ...set(DD),
       ...difference(VP), ...tee(T), ...get(T), ...v128.shuffle(doubled(0, 1)), ...set(ED)];
  const step = (local, by) => [...get(local), ...i32(by), ...add, ...set(local)];
  const rowStart = (plane, stride, chromaRow) =>
      [...get(plane), ...get(ROW), ...(chromaRow ? [...i32(1), ...wasm.shrU] : []), ...get(stride),
       ...mul, ...add];
  const code = [
    ...i32(0), ...set(ROW),
    ...wasm.blockLoop,
    ...get(ROW), ...get(H), ...wasm.geU, ...wasm.brIf(1),
    ...rowStart(Y, YS, false), ...set(YP),
    ...rowStart(U, US, true), ...set(UP),
    ...rowStart(V, VS, true), ...set(VP),
    ...get(OUT), ...get(ROW), ...get(W), ...mul, ...i32(2), ...wasm.shl, ...add, ...set(OP),
    ...i32(0), ...set(X),
    ...wasm.blockLoop,
    ...get(X), ...get(W), ...wasm.geU, ...wasm.brIf(1),
    ...get(YP), ...v128.load8x8u, ...v128.i16(16), ...v128.subSatU16, ...set(C),
    ...chroma,
    ...get(C), ...v128.i16(298), ...v128.extmulLow, ...v128.i32(128), ...v128.add32, ...set(LO),
    ...get(C), ...v128.i16(298), ...v128.extmulHigh, ...v128.i32(128), ...v128.add32, ...set(HI),
    ...channel([[ED, 459]]), ...set(R16),
    ...channel([[DD, -55], [ED, -136]]), ...set(G16),
    ...channel([[DD, 541]]), ...set(B16),
    ...get(OP), ...get(R16), ...get(G16), ...v128.narrow16to8, ...set(T),
    ...get(T), ...get(B16), ...v128.i16(255), ...v128.narrow16to8, ...tee(C),
    ...v128.shuffle(interleaved(0)), ...v128.store,
    ...get(OP), ...i32(16), ...add, ...get(T), ...get(C), ...v128.shuffle(interleaved(4)),
    ...v128.store,
    ...step(YP, 8), ...step(UP, nv12 ? 8 : 4), ...step(VP, nv12 ? 8 : 4), ...step(OP, 32),
    ...step(X, 8),
    ...wasm.br(0), ...wasm.endLoopBlock,
    ...step(ROW, 1),
    ...wasm.br(0), ...wasm.endLoopBlock,
    0x0b,
  ];
  const body = [2, 6, 0x7f, 9, 0x7b, ...code];  // the locals, then the code
  return [...leb(body.length), ...body];
}

// The body of mend(at, end): the BGRX pixels from byte at to end (a
// multiple of 16 bytes) become RGBA in place, their blue the Client's
// (paint.js, mendBlue), four pixels a vector in 32-bit lanes.
function mendBody() {
  const {get, set, tee, i32, add} = wasm;
  const [AT, END, P, B, G, R] = [0, 1, 2, 3, 4, 5];
  const byteOf = (shift) => [...get(P), ...(shift ? [...i32(shift), ...v128.shrU32] : []),
                             ...v128.i32(255), ...v128.and];
  const times = (local, k) => [...get(local), ...v128.i32(k), ...v128.mul32];
  const code = [
    ...wasm.blockLoop,
    ...get(AT), ...get(END), ...wasm.geU, ...wasm.brIf(1),
    ...get(AT),  // where the store goes
    ...get(AT), ...v128.load, ...set(P),
    ...byteOf(0), ...set(B), ...byteOf(8), ...set(G), ...byteOf(16), ...tee(R),
    ...get(G), ...i32(8), ...v128.shl32, ...v128.or,
    ...times(B, 1078), ...times(G, -41), ...v128.add32, ...times(R, -12), ...v128.add32,
    ...v128.i32(512), ...v128.add32, ...i32(10), ...v128.shrS32,
    ...v128.i32(0), ...v128.maxS32, ...v128.i32(255), ...v128.minS32,
    ...i32(16), ...v128.shl32, ...v128.or, ...v128.i32(0xff000000), ...v128.or,
    ...v128.store,
    ...get(AT), ...i32(16), ...add, ...set(AT),
    ...wasm.br(0), ...wasm.endLoopBlock,
    0x0b,
  ];
  const body = [1, 4, 0x7b, ...code];
  return [...leb(body.length), ...body];
}

function section(id, content) {
  return [id, ...leb(content.length), ...content];
}

function name(text) {
  return [text.length, ...Array.from(text, (c) => c.charCodeAt(0))];
}

function simdModuleBytes() {
  return new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    // (9 x i32) -> () and (i32, i32) -> ()
    ...section(1, [2, 0x60, 9, ...Array(9).fill(0x7f), 0, 0x60, 2, 0x7f, 0x7f, 0]),
    ...section(3, [3, 0, 0, 1]),  // two conversions and the mend
    ...section(5, [1, 0, 1]),  // a memory of one page to start
    ...section(7, [4, ...name('i420'), 0, 0, ...name('nv12'), 0, 1, ...name('mend'), 0, 2,
                   ...name('memory'), 2, 0]),
    ...section(10, [3, ...convertBody(false), ...convertBody(true), ...mendBody()]),
  ]);
}

// {memory, i420, nv12}, or null where the browser has no WebAssembly SIMD.
function makeSimdConverter() {
  try {
    const bytes = simdModuleBytes();
    if (typeof WebAssembly !== 'object' || !WebAssembly.validate(bytes)) return null;
    const {exports} = new WebAssembly.Instance(new WebAssembly.Module(bytes));
    return {memory: exports.memory, i420: exports.i420, nv12: exports.nv12, mend: exports.mend};
  } catch (error) {
    return null;
  }
}

// Converts planes (as planeViews lays them out) of a picture whose width is
// a multiple of 8; the picture as an ImageData over the converter's memory,
// good until the next call.
function convertPlanesSimd(simd, planes, width, height) {
  const {y, u, v} = planes;
  const size = y.data.length;
  const out = (size + 63) & ~63;
  const need = out + width * height * 4;
  if (simd.memory.buffer.byteLength < need)
    simd.memory.grow(Math.ceil((need - simd.memory.buffer.byteLength) / 65536));
  new Uint8Array(simd.memory.buffer, 0, size).set(y.data);
  if (v) simd.i420(y.offset, y.stride, u.offset, u.stride, v.offset, v.stride, width, height, out);
  else simd.nv12(y.offset, y.stride, u.offset, u.stride, 0, 0, width, height, out);
  const image = simd.image;
  if (!image || image.data.buffer !== simd.memory.buffer || image.data.byteOffset !== out ||
      image.width !== width || image.height !== height) {
    const pixels = new Uint8ClampedArray(simd.memory.buffer, out, width * height * 4);
    simd.image = new ImageData(pixels, width, height);
  }
  return simd.image;
}

// The BGRX picture in bytes (width x height, rows packed) as RGBA in the
// Client's blue: copied into the converter's memory and mended there; an
// ImageData over that memory, good until the next call.
function mendBgrxSimd(simd, bytes, width, height) {
  const size = width * height * 4;
  if (simd.memory.buffer.byteLength < size)
    simd.memory.grow(Math.ceil((size - simd.memory.buffer.byteLength) / 65536));
  new Uint8Array(simd.memory.buffer, 0, size).set(bytes.subarray(0, size));
  simd.mend(0, size & ~15);
  const image = simd.mended;
  if (!image || image.data.buffer !== simd.memory.buffer || image.width !== width ||
      image.height !== height) {
    simd.mended = new ImageData(new Uint8ClampedArray(simd.memory.buffer, 0, size), width, height);
  }
  return simd.mended;
}
