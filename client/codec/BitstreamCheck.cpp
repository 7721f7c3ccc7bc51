// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/BitstreamCheck.h"

#include <algorithm>
#include <iterator>

namespace {

// Reads the bits of one NAL unit's payload, skipping the emulation
// prevention byte of every 00 00 03. Reads past the end give zeros and set
// overrun.
struct BitReader {
    const uint8_t* bytes;
    size_t size;
    size_t next = 0;  // the next byte to load
    uint32_t current = 0;
    int bitsLeft = 0;  // in current
    int zeros = 0;     // zero bytes just loaded
    bool overrun = false;

    int Bit() {
        if (bitsLeft == 0 && !Load())
            return 0;
        --bitsLeft;
        return (current >> bitsLeft) & 1;
    }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | static_cast<uint32_t>(Bit());
        return value;
    }
    // Exp-Golomb ue(v); more than 31 leading zeros is unreadable.
    uint32_t Ue() {
        int leading = 0;
        while (Bit() == 0 && !overrun) {
            if (++leading > 31) {
                overrun = true;
                return 0;
            }
        }
        if (leading == 0)
            return 0;
        return ((1u << leading) - 1) + Bits(leading);
    }
    int32_t Se() {
        uint32_t k = Ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

  private:
    bool Load() {
        if (next < size && zeros >= 2 && bytes[next] == 3) {
            ++next;
            zeros = 0;
        }
        if (next >= size) {
            overrun = true;
            return false;
        }
        current = bytes[next++];
        zeros = current == 0 ? zeros + 1 : 0;
        bitsLeft = 8;
        return true;
    }
};

// The profiles whose sequence sets carry the chroma and bit depth fields.
bool HasChromaFields(uint32_t profile) {
    constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

void SkipScalingList(BitReader& r, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !r.overrun; ++j) {
        if (next != 0) {
            const int32_t delta = r.Se();
            if (delta < -128 || delta > 127) {  // not a scaling list: unreadable
                r.overrun = true;
                return;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// seq_parameter_set_rbsp up to frame_mbs_only_flag.
void ReadSequence(BitstreamCheck& check, BitReader& r) {
    const uint32_t profile = r.Bits(8);
    r.Bits(16);  // constraint flags, level
    const uint32_t id = r.Ue();
    if (id > 31)
        return;
    SequenceFields f;
    if (HasChromaFields(profile)) {
        const uint32_t chroma = r.Ue();
        if (chroma == 3)
            f.separateColourPlane = r.Bit() != 0;
        r.Ue();   // bit_depth_luma_minus8
        r.Ue();   // bit_depth_chroma_minus8
        r.Bit();  // qpprime_y_zero_transform_bypass_flag
        if (r.Bit() != 0) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (r.Bit() != 0)
                    SkipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    const uint32_t log2MaxFrameNumMinus4 = r.Ue();
    const uint32_t pocType = r.Ue();
    if (pocType > 2)
        return;
    f.picOrderCntType = static_cast<int>(pocType);
    if (pocType == 0) {
        r.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        r.Bit();  // delta_pic_order_always_zero_flag
        r.Se();   // offset_for_non_ref_pic
        r.Se();   // offset_for_top_to_bottom_field
        const uint32_t cycle = r.Ue();
        if (cycle > 255)
            return;
        for (uint32_t i = 0; i < cycle && !r.overrun; ++i)
            r.Se();
    }
    r.Ue();  // max_num_ref_frames
    f.gapsAllowed = r.Bit() != 0;
    r.Ue();  // pic_width_in_mbs_minus1
    r.Ue();  // pic_height_in_map_units_minus1
    f.frameMbsOnly = r.Bit() != 0;
    if (r.overrun || log2MaxFrameNumMinus4 > 12)
        return;
    f.log2MaxFrameNum = static_cast<int>(log2MaxFrameNumMinus4) + 4;
    f.known = true;
    check.sequences[id] = f;
}

void ReadPictureSet(BitstreamCheck& check, BitReader& r) {
    const uint32_t id = r.Ue();
    const uint32_t sequence = r.Ue();
    if (!r.overrun && id <= 255 && sequence <= 31)
        check.pictureSets[id] = static_cast<int16_t>(sequence);
}

// The first slice of the picture, against the reference chain.
BreakFound CheckSlice(BitstreamCheck& check, BitReader& r, int type, int refIdc) {
    BreakFound found;
    r.Ue();  // first_mb_in_slice
    r.Ue();  // slice_type
    const uint32_t pictureSet = r.Ue();
    if (r.overrun || pictureSet > 255)
        return found;
    const int sequence = check.pictureSets[pictureSet];
    if (sequence < 0 || !check.sequences[sequence].known) {
        // An IDR picture depends on no earlier one: one that cannot be
        // decoded is the decoder's to report.
        if (type == 5)
            return found;
        found.kind = StreamBreak::MissingParameterSet;
        found.got = static_cast<int>(pictureSet);
        return found;
    }
    const SequenceFields& f = check.sequences[sequence];
    if (f.separateColourPlane)
        r.Bits(2);  // colour_plane_id
    const int frameNum = static_cast<int>(r.Bits(f.log2MaxFrameNum));
    if (r.overrun)
        return found;
    if (type == 5) {
        check.started = true;
        check.prevRefFrameNum = frameNum;
        return found;
    }
    if (!check.started)
        return found;
    // The next picture takes the number after the last reference picture;
    // the same number is the second field of a pair or another picture
    // that is not a reference itself.
    const int expected = (check.prevRefFrameNum + 1) % (1 << f.log2MaxFrameNum);
    if (!f.gapsAllowed && frameNum != expected && frameNum != check.prevRefFrameNum) {
        found.kind = StreamBreak::FrameNumGap;
        found.got = frameNum;
        found.expected = expected;
    }
    if (refIdc != 0)
        check.prevRefFrameNum = frameNum;
    return found;
}

}  // namespace

void BitstreamCheck::Reset() {
    sequences.fill(SequenceFields{});
    pictureSets.fill(-1);
    started = false;
    prevRefFrameNum = 0;
}

BreakFound CheckAccessUnit(BitstreamCheck& check, const uint8_t* b, size_t n) {
    // Each unit runs from after its 00 00 01 to the next 00 00 0x.
    size_t i = 0;
    while (i + 3 <= n) {
        if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) {
            ++i;
            continue;
        }
        const size_t start = i + 3;
        size_t end = start;
        while (end < n && !(end + 2 < n && b[end] == 0 && b[end + 1] == 0 && b[end + 2] <= 1))
            ++end;
        i = end;
        if (start >= end)
            continue;
        const int type = b[start] & 0x1F;
        const int refIdc = (b[start] >> 5) & 3;
        BitReader r{b + start + 1, end - start - 1};
        if (type == 7)
            ReadSequence(check, r);
        else if (type == 8)
            ReadPictureSet(check, r);
        else if (type == 1 || type == 5)
            return CheckSlice(check, r, type, refIdc);  // one picture per unit
    }
    return BreakFound{};
}
