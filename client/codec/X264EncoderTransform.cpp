// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder transform on libx264 itself. Its parameters are those
// libavcodec's libx264 encoder makes of what AvEncoderTransform gives it
// (preset and tune, average rate with a one-second peak buffer, keyframe
// interval, no B-pictures, profile, closed GOP, slice threads without
// look-ahead, headers kept out of the pictures, BT.709 limited range), so
// the two give the same stream; x264 is told in addition which macroblocks
// did not change since the last picture.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "codec/AvTransforms.h"
#include "codec/EncoderSettings.h"
#include "codec/X264Macroblocks.h"
#include "codec/X264Transforms.h"

extern "C" {
#include <x264.h>
}

namespace {

struct X264Deleter {
    void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
};
using X264Handle = std::unique_ptr<x264_t, X264Deleter>;

constexpr int kSeiType = 6;

// What libavcodec's x264-params string gives: each picture out in the call
// that took it in, cut into slices encoded side by side.
bool ParseLatencyOptions(x264_param_t& p) {
    return x264_param_parse(&p, "sliced-threads", "1") == 0 &&
           x264_param_parse(&p, "sync-lookahead", "0") == 0 &&
           x264_param_parse(&p, "rc-lookahead", "0") == 0;
}

void ApplyRates(x264_param_t& p, const BitRates& rates) {
    if (rates.mean != 0) {
        p.rc.i_bitrate = static_cast<int>(rates.mean / 1000);
        p.rc.i_rc_method = X264_RC_ABR;
    }
    p.rc.i_vbv_buffer_size = static_cast<int>(rates.buffer / 1000);
    p.rc.i_vbv_max_bitrate = static_cast<int>(rates.peak / 1000);
}

// The parameters in the order libavcodec sets them; false when x264 refuses
// the preset or the profile.
bool MakeParameters(const EncoderSettings& settings, const OutputFormat& format, bool bt709,
                    x264_param_t& p) {
    x264_param_default(&p);
    if (x264_param_default_preset(&p, PresetFor(settings.qualityVsSpeed),
                                  settings.lowLatency ? "zerolatency" : nullptr) < 0)
        return false;
    p.i_log_level = X264_LOG_ERROR;
    p.i_csp = X264_CSP_NV12;
    p.i_bitdepth = 8;
    ApplyRates(p, RatesFor(settings, format));
    if (settings.gopSize != 0)
        p.i_keyint_max = static_cast<int>(settings.gopSize);
    p.i_bframe = static_cast<int>(settings.bPictures);
    if (x264_param_apply_profile(&p, ProfileName(format.profile)) < 0)
        return false;
    p.i_width = static_cast<int>(format.width);
    p.i_height = static_cast<int>(format.height);
    p.vui.i_sar_width = 1;
    p.vui.i_sar_height = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 10000000;  // sample times are in 100-ns units
    p.i_fps_num = format.rateNum;
    p.i_fps_den = format.rateDen;
    p.i_threads = EncoderThreads();
    p.b_sliced_threads = 1;
    p.b_interlaced = 0;
    p.b_open_gop = 0;
    p.i_slice_count = 0;
    p.vui.b_fullrange = 0;
    if (bt709)
        p.vui.i_colmatrix = 1;  // BT.709
    p.b_repeat_headers = 0;
    p.b_annexb = 1;
    p.analyse.b_mb_info = 1;
    return ParseLatencyOptions(p);
}

struct X264EncoderTransform : MediaTransform,
                              CodecApi,
                              std::enable_shared_from_this<X264EncoderTransform> {
    EncoderState state;
    x264_param_t params{};
    X264Handle encoder;
    std::vector<uint8_t> header;  // SPS and PPS
    std::vector<uint8_t> sei;     // x264's own, in front of the first picture
    bool encodedOnce = false;
    std::vector<uint8_t> macroblockFlags[2];
    int flagsTurn = 0;
    std::deque<MediaSamplePtr> ready;

    ~X264EncoderTransform() override {
        encoder.reset();
        x264_param_cleanup(&params);
    }

    MediaResult SetOutputType(const MediaType& type) override {
        return SetEncoderOutput(state, type, encoder != nullptr);
    }

    MediaResult SetInputType(const MediaType& type) override {
        if (MediaResult checked = CheckEncoderInput(state, type, encoder != nullptr);
            MediaFailed(checked))
            return checked;
        MediaResult result = OpenEncoder();
        if (MediaFailed(result))
            return result;
        state.inputSet = true;
        return kMediaOk;
    }

    MediaResult OpenEncoder() {
        x264_param_cleanup(&params);
        if (!MakeParameters(state.settings, state.format, state.bt709, params))
            return kMediaInvalidArgument;
        X264Handle made(x264_encoder_open(&params));
        if (made == nullptr)
            return kMediaFail;
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(made.get(), &nals, &count) < 0)
            return kMediaFail;
        header.clear();
        sei.clear();
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t>& into = nals[i].i_type == kSeiType ? sei : header;
            into.insert(into.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        }
        // Refuse rather than silently deliver another profile than the one set.
        if (SpsProfile(header.data(), static_cast<int>(header.size())) !=
            static_cast<int>(state.format.profile))
            return kMediaInvalidMediaType;
        encoder = std::move(made);
        encodedOnce = false;
        return kMediaOk;
    }

    MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) override {
        return index != 0 ? kMediaNoMoreTypes : GetOutputCurrentType(type);
    }

    MediaResult GetOutputCurrentType(MediaTypePtr& type) override {
        return EncoderOutputType(state, header.data(), static_cast<int>(header.size()), type);
    }

    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override {
        return EncoderStreamInfo(info);
    }

    MediaResult GetAttributes(MediaAttributes*& store) override {
        store = &state.attributes;
        return kMediaOk;
    }

    MediaResult ProcessMessage(TransformMessage message) override {
        if (message == TransformMessage::CommandFlush)
            ready.clear();
        return kMediaOk;
    }

    // The unchanged macroblocks. None on a keyframe, or for the first
    // picture, which has nothing before it. The flags are ours, kept until
    // the picture after next: x264's own freeing of them (mb_info_free)
    // races with its slice threads, which may still read them then.
    void TellConstantMacroblocks(const ChangedAreas& changes, x264_picture_t& picture) {
        std::vector<uint8_t>& flags = macroblockFlags[flagsTurn];
        flagsTurn ^= 1;
        if (state.forceKeyframe || !encodedOnce ||
            !MarkConstantMacroblocks(changes, static_cast<int>(state.format.width),
                                     static_cast<int>(state.format.height), flags))
            return;
        picture.prop.mb_info = flags.data();
        picture.prop.mb_info_free = nullptr;
    }

    MediaResult ProcessInput(const MediaSamplePtr& sample) override {
        if (encoder == nullptr || !state.inputSet)
            return kMediaTypeNotSet;
        if (sample == nullptr)
            return kMediaInvalidArgument;
        if (!ready.empty())
            return kMediaNotAccepting;
        MediaBufferPtr buffer;
        MediaResult result = sample->ConvertToContiguousBuffer(buffer);
        if (MediaFailed(result))
            return result;
        const size_t lumaSize = static_cast<size_t>(state.format.width) * state.format.height;
        if (buffer->currentLength < lumaSize * 3 / 2)
            return kMediaInvalidArgument;
        x264_picture_t picture;
        x264_picture_init(&picture);
        picture.img.i_csp = X264_CSP_NV12;
        picture.img.i_plane = 2;
        picture.img.plane[0] = buffer->data;
        picture.img.plane[1] = buffer->data + lumaSize;
        picture.img.i_stride[0] = picture.img.i_stride[1] = static_cast<int>(state.format.width);
        picture.i_pts = sample->time;
        picture.i_type = state.forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
        TellConstantMacroblocks(sample->changes, picture);
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        if (x264_encoder_encode(encoder.get(), &nals, &count, &picture, &out) < 0)
            return kMediaFail;
        state.forceKeyframe = false;
        encodedOnce = true;
        if (count > 0)
            return KeepAccessUnit(nals, count, out.i_pts, sample->duration);
        return kMediaOk;
    }

    MediaResult KeepAccessUnit(const x264_nal_t* nals, int count, int64_t time, int64_t duration) {
        size_t size = sei.size();
        for (int i = 0; i < count; ++i)
            size += static_cast<size_t>(nals[i].i_payload);
        MediaBufferPtr unit;
        MediaResult result = CreateMemoryBuffer(static_cast<uint32_t>(size), unit);
        if (MediaFailed(result))
            return result;
        uint8_t* at = unit->data;
        if (!sei.empty())
            at = static_cast<uint8_t*>(std::memcpy(at, sei.data(), sei.size())) + sei.size();
        sei.clear();
        for (int i = 0; i < count; ++i) {
            std::memcpy(at, nals[i].p_payload, static_cast<size_t>(nals[i].i_payload));
            at += nals[i].i_payload;
        }
        unit->SetCurrentLength(static_cast<uint32_t>(size));
        MediaSamplePtr made;
        CreateSample(made);
        made->AddBuffer(unit);
        made->SetSampleTime(time);
        made->SetSampleDuration(duration);
        ready.push_back(std::move(made));
        return kMediaOk;
    }

    MediaResult ProcessOutput(MediaSamplePtr& sample) override {
        if (encoder == nullptr)
            return kMediaTypeNotSet;
        if (ready.empty())
            return kMediaNeedMoreInput;
        sample = std::move(ready.front());
        ready.pop_front();
        return kMediaOk;
    }

    std::shared_ptr<CodecApi> QueryCodecApi() override { return shared_from_this(); }

    MediaResult SetValue(CodecProperty property, const CodecValue& value) override {
        MediaResult result = SetEncoderValue(state, encoder != nullptr, property, value);
        if (MediaSucceeded(result) && encoder != nullptr &&
            property != CodecProperty::ForceKeyFrame)
            Reconfigure();
        return result;
    }

    // New bit rates between pictures, as libavcodec passes them on: only
    // when they differ from those in use.
    void Reconfigure() {
        x264_param_t changed = params;
        ApplyRates(changed, RatesFor(state.settings, state.format));
        if (changed.rc.i_bitrate == params.rc.i_bitrate &&
            changed.rc.i_vbv_buffer_size == params.rc.i_vbv_buffer_size &&
            changed.rc.i_vbv_max_bitrate == params.rc.i_vbv_max_bitrate)
            return;
        params.rc = changed.rc;
        x264_encoder_reconfig(encoder.get(), &params);
    }
};

}  // namespace

MediaResult CreateX264EncoderTransform(MediaTransformPtr& transform) {
    transform = std::make_shared<X264EncoderTransform>();
    return kMediaOk;
}
