// SPDX-License-Identifier: GPL-3.0-or-later
'use strict';
// Fragmented MP4 for Media Source Extensions: an init segment from the SPS
// and PPS, then one fragment (moof + mdat) per access unit.

class Fmp4Muxer {
  constructor(sps, pps, width, height) {
    this.sps = sps;
    this.pps = pps;
    this.width = width;
    this.height = height;
    this.timescale = 90000;
    this.sequence = 1;
    this.nextTicks = 0;
  }

  static box(type, ...parts) {
    let size = 8;
    for (const part of parts) size += part.length;
    const out = new Uint8Array(size);
    const view = new DataView(out.buffer);
    view.setUint32(0, size);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    let at = 8;
    for (const part of parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }

  static bytes(...values) {
    return new Uint8Array(values);
  }

  static u32(...values) {
    const out = new Uint8Array(values.length * 4);
    const view = new DataView(out.buffer);
    values.forEach((value, i) => view.setUint32(i * 4, value));
    return out;
  }

  static u16(...values) {
    const out = new Uint8Array(values.length * 2);
    const view = new DataView(out.buffer);
    values.forEach((value, i) => view.setUint16(i * 2, value));
    return out;
  }

  static matrix() {
    return Fmp4Muxer.u32(0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000);
  }

  avcC() {
    const {sps, pps} = this;
    return Fmp4Muxer.box('avcC',
        Fmp4Muxer.bytes(1, sps[1], sps[2], sps[3], 0xff, 0xe1),
        Fmp4Muxer.u16(sps.length), sps,
        Fmp4Muxer.bytes(1), Fmp4Muxer.u16(pps.length), pps);
  }

  initSegment() {
    const B = Fmp4Muxer.box, b = Fmp4Muxer.bytes, u32 = Fmp4Muxer.u32, u16 = Fmp4Muxer.u16;
    const w = this.width, h = this.height;
    const ftyp = B('ftyp', new TextEncoder().encode('isom'), u32(0x200),
                   new TextEncoder().encode('isomiso6avc1mp41'));
    const mvhd = B('mvhd', u32(0, 0, 0, 1000, 0, 0x10000), u16(0x100, 0), u32(0, 0),
                   Fmp4Muxer.matrix(), u32(0, 0, 0, 0, 0, 0, 2));
    const tkhd = B('tkhd', u32(3, 0, 0, 1, 0, 0, 0, 0), u16(0, 0, 0, 0),
                   Fmp4Muxer.matrix(), u32(w << 16, h << 16));
    const mdhd = B('mdhd', u32(0, 0, 0, this.timescale, 0), u16(0x55c4, 0));
    const hdlr = B('hdlr', u32(0, 0), new TextEncoder().encode('vide'), u32(0, 0, 0),
                   new TextEncoder().encode('video\0'));
    const vmhd = B('vmhd', u32(1), u16(0, 0, 0, 0));
    const dinf = B('dinf', B('dref', u32(0, 1), B('url ', u32(1))));
    const avc1 = B('avc1', b(0, 0, 0, 0, 0, 0), u16(1), u16(0, 0), u32(0, 0, 0),
                   u16(w, h), u32(0x480000, 0x480000, 0), u16(1), new Uint8Array(32),
                   u16(0x18, 0xffff), this.avcC());
    const stbl = B('stbl', B('stsd', u32(0, 1), avc1), B('stts', u32(0, 0)),
                   B('stsc', u32(0, 0)), B('stsz', u32(0, 0, 0)), B('stco', u32(0, 0)));
    const minf = B('minf', vmhd, dinf, stbl);
    const trak = B('trak', tkhd, B('mdia', mdhd, hdlr, minf));
    const mvex = B('mvex', B('trex', u32(0, 1, 1, 0, 0, 0)));
    const moov = B('moov', mvhd, trak, mvex);
    const out = new Uint8Array(ftyp.length + moov.length);
    out.set(ftyp, 0);
    out.set(moov, ftyp.length);
    return out;
  }

  // Annex B to length-prefixed NAL units; access unit delimiters and
  // parameter sets stay out (the init segment holds the parameter sets).
  static sample(data) {
    const nals = [];
    let size = 0;
    for (const nal of nalUnits(data)) {
      const type = nal[0] & 0x1f;
      if (type === 9 || type === 7 || type === 8) continue;
      nals.push(nal);
      size += 4 + nal.length;
    }
    const out = new Uint8Array(size);
    const view = new DataView(out.buffer);
    let at = 0;
    for (const nal of nals) {
      view.setUint32(at, nal.length);
      out.set(nal, at + 4);
      at += 4 + nal.length;
    }
    return out;
  }

  // One fragment; time in seconds is where the picture sits on the media
  // timeline. Pictures follow each other without gaps, a 30th of a second
  // apart: playback then waits at the newest picture for the next one, and
  // shows it as soon as it is appended, whatever the presenter's rate.
  fragment(data, keyframe) {
    const B = Fmp4Muxer.box, u32 = Fmp4Muxer.u32;
    const duration = 3000;
    const ticks = this.nextTicks;
    this.nextTicks += duration;
    const sample = Fmp4Muxer.sample(data);
    const flags = keyframe ? 0x02000000 : 0x01010000;
    const mfhd = B('mfhd', u32(0, this.sequence++));
    const tfhd = B('tfhd', u32(0x020000, 1));
    const tfdt = B('tfdt', u32(0x01000000, 0, ticks));
    const trunBody = (offset) => u32(0x000701, 1, offset, duration, sample.length, flags);
    const trafSize = 8 + tfhd.length + tfdt.length + 8 + trunBody(0).length;
    const moofSize = 8 + mfhd.length + trafSize;
    const traf = B('traf', tfhd, tfdt, B('trun', trunBody(moofSize + 8)));
    const moof = B('moof', mfhd, traf);
    const mdat = B('mdat', sample);
    const out = new Uint8Array(moof.length + mdat.length);
    out.set(moof, 0);
    out.set(mdat, moof.length);
    return {bytes: out, time: ticks / this.timescale};
  }
}
