// SPDX-License-Identifier: GPL-3.0-or-later
// Notices a broken stream from its own bytes, for a decoder that hides
// losses instead of reporting them: a gap in the frame_num of the pictures
// since the last IDR, or a slice that names a parameter set never received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The fields of one sequence parameter set a slice header needs.
struct SequenceFields {
    bool known = false;
    int log2MaxFrameNum = 0;
    int picOrderCntType = 0;
    bool separateColourPlane = false;
    bool frameMbsOnly = true;
    bool gapsAllowed = false;  // frame_num may skip values by design
};

// What has been seen of one stream since the decoder was opened.
struct BitstreamCheck {
    std::array<SequenceFields, 32> sequences;  // by seq_parameter_set_id
    std::array<int16_t, 256> pictureSets;      // sequence id by pic_parameter_set_id, -1 none
    bool started = false;                      // an IDR picture was seen
    int prevRefFrameNum = 0;                   // frame_num of the last reference picture

    BitstreamCheck() { Reset(); }
    // Forgets everything: the decoder starts over too.
    void Reset();
};

enum class StreamBreak {
    None,
    FrameNumGap,          // got: frame_num, expected: the one that should follow
    MissingParameterSet,  // got: the pic_parameter_set_id a non-IDR slice names
};

struct BreakFound {
    StreamBreak kind = StreamBreak::None;
    int got = 0;
    int expected = 0;
};

// One Annex B access unit: records its parameter sets and checks its first
// slice against the pictures before it. An IDR slice starts a new chain;
// bytes that cannot be read are left to the decoder (None).
BreakFound CheckAccessUnit(BitstreamCheck& check, const uint8_t* bytes, size_t size);
