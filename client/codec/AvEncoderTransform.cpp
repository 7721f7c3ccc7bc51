// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder transform on libavcodec's libx264: the media types and codec
// properties become an AVCodecContext, opened once both types are set.
#include <cstring>
#include <deque>

#include "codec/AvHandles.h"
#include "codec/AvTransforms.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

struct EncoderSettings {
    uint32_t rateControlMode = kRateControlPeakConstrainedVbr;
    uint32_t meanBitRate = 0;
    uint32_t maxBitRate = 0;
    bool lowLatency = false;
    uint32_t gopSize = 0;
    uint32_t bPictures = 0;
    uint32_t qualityVsSpeed = 50;
};

struct OutputFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNum = 30;
    uint32_t rateDen = 1;
    uint32_t profile = 100;
    uint32_t avgBitrate = 0;
};

// The fastest presets that still honour the High profile (ultrafast drops to
// Constrained Baseline whatever is asked), slowest last.
const char* PresetFor(uint32_t qualityVsSpeed) {
    if (qualityVsSpeed <= 33)
        return "superfast";
    if (qualityVsSpeed <= 66)
        return "veryfast";
    return "faster";
}

const char* ProfileName(uint32_t profile) {
    switch (profile) {
        case 100:
            return "high";
        case 77:
            return "main";
        case 66:
            return "baseline";
        default:
            return nullptr;
    }
}

// profile_idc of the first SPS in an Annex B blob, or -1.
int SpsProfile(const uint8_t* data, int size) {
    for (int i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7)
            return data[i + 4];
    }
    return -1;
}

struct AvEncoderTransform : MediaTransform,
                            CodecApi,
                            std::enable_shared_from_this<AvEncoderTransform> {
    MediaAttributes attributes;
    EncoderSettings settings;
    bool outputSet = false;
    bool inputSet = false;
    OutputFormat format;
    bool bt709 = false;
    AvCodecContextHandle context;
    bool forceKeyframe = false;
    std::deque<AvPacketHandle> ready;

    MediaResult SetOutputType(const MediaType& type) override {
        MediaGuid major{}, subtype{};
        uint64_t size = 0, rate = 0;
        uint32_t profile = 100, bitrate = 0;
        if (MediaFailed(type.GetGuid(MediaKey::MajorType, major)) || major != MediaGuid::Video ||
            MediaFailed(type.GetGuid(MediaKey::Subtype, subtype)) || subtype != MediaGuid::H264 ||
            MediaFailed(type.GetUInt64(MediaKey::FrameSize, size)))
            return kMediaInvalidMediaType;
        type.GetUInt32(MediaKey::Profile, profile);
        if (ProfileName(profile) == nullptr)
            return kMediaInvalidMediaType;
        OutputFormat wanted;
        wanted.width = PairHigh(size);
        wanted.height = PairLow(size);
        if (wanted.width == 0 || wanted.height == 0 || wanted.width % 2 != 0 ||
            wanted.height % 2 != 0 || wanted.width > 8192 || wanted.height > 8192)
            return kMediaInvalidMediaType;
        if (MediaSucceeded(type.GetUInt64(MediaKey::FrameRate, rate)) && PairHigh(rate) != 0 &&
            PairLow(rate) != 0) {
            wanted.rateNum = PairHigh(rate);
            wanted.rateDen = PairLow(rate);
        }
        wanted.profile = profile;
        if (MediaSucceeded(type.GetUInt32(MediaKey::AvgBitrate, bitrate)))
            wanted.avgBitrate = bitrate;
        if (context != nullptr) {
            // Once open, only the type already in use is accepted again.
            bool same = wanted.width == format.width && wanted.height == format.height &&
                        wanted.profile == format.profile;
            return same ? kMediaOk : kMediaInvalidMediaType;
        }
        format = wanted;
        outputSet = true;
        return kMediaOk;
    }

    MediaResult SetInputType(const MediaType& type) override {
        if (!outputSet)
            return kMediaTypeNotSet;
        if (context != nullptr)
            return kMediaInvalidMediaType;
        MediaGuid major{}, subtype{};
        uint64_t size = 0;
        if (MediaFailed(type.GetGuid(MediaKey::MajorType, major)) || major != MediaGuid::Video ||
            MediaFailed(type.GetGuid(MediaKey::Subtype, subtype)) || subtype != MediaGuid::NV12 ||
            MediaFailed(type.GetUInt64(MediaKey::FrameSize, size)) ||
            PairHigh(size) != format.width || PairLow(size) != format.height)
            return kMediaInvalidMediaType;
        uint32_t matrix = 0, range = 0;
        bool hasMatrix = MediaSucceeded(type.GetUInt32(MediaKey::YuvMatrix, matrix));
        bool hasRange = MediaSucceeded(type.GetUInt32(MediaKey::NominalRange, range));
        if ((hasMatrix && matrix != kYuvMatrixBT709) || (hasRange && range != kNominalRange16_235))
            return kMediaInvalidMediaType;
        bt709 = hasMatrix;
        MediaResult result = OpenCodec();
        if (MediaFailed(result))
            return result;
        inputSet = true;
        return kMediaOk;
    }

    MediaResult OpenCodec() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr)
            return kMediaNotFound;
        AvCodecContextHandle made(avcodec_alloc_context3(codec));
        if (made == nullptr)
            return kMediaOutOfMemory;
        AVCodecContext* c = made.get();
        c->width = static_cast<int>(format.width);
        c->height = static_cast<int>(format.height);
        c->pix_fmt = AV_PIX_FMT_NV12;
        c->time_base = AVRational{1, 10000000};  // sample times are in 100-ns units
        c->framerate =
            AVRational{static_cast<int>(format.rateNum), static_cast<int>(format.rateDen)};
        c->sample_aspect_ratio = AVRational{1, 1};
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->thread_count = EncoderThreads();
        c->thread_type = FF_THREAD_SLICE;
        c->max_b_frames = static_cast<int>(settings.bPictures);
        if (settings.gopSize != 0)
            c->gop_size = static_cast<int>(settings.gopSize);
        ApplyBitRates(c);
        if (bt709) {
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
        }
        av_opt_set(c->priv_data, "preset", PresetFor(settings.qualityVsSpeed), 0);
        if (settings.lowLatency)
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", ProfileName(format.profile), 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        // Each picture out in the call that took it in, cut into slices that
        // are encoded side by side: no look-ahead, no frame threads.
        av_opt_set(c->priv_data, "x264-params", "sliced-threads=1:sync-lookahead=0:rc-lookahead=0",
                   0);
        int error = avcodec_open2(c, codec, nullptr);
        if (error < 0)
            return AvErrorToResult(error);
        // Refuse rather than silently deliver another profile than the one set.
        if (SpsProfile(c->extradata, c->extradata_size) != static_cast<int>(format.profile))
            return kMediaInvalidMediaType;
        context = std::move(made);
        return kMediaOk;
    }

    void ApplyBitRates(AVCodecContext* c) {
        uint32_t mean = settings.meanBitRate != 0 ? settings.meanBitRate : format.avgBitrate;
        if (mean != 0)
            c->bit_rate = mean;
        if (settings.rateControlMode == kRateControlPeakConstrainedVbr &&
            settings.maxBitRate != 0) {
            c->rc_max_rate = settings.maxBitRate;
            c->rc_buffer_size = static_cast<int>(settings.maxBitRate);  // one second of peak rate
        }
    }

    MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) override {
        if (index != 0)
            return kMediaNoMoreTypes;
        if (!outputSet)
            return kMediaTypeNotSet;
        return GetOutputCurrentType(type);
    }

    MediaResult GetOutputCurrentType(MediaTypePtr& type) override {
        if (!outputSet)
            return kMediaTypeNotSet;
        type = CreateMediaType();
        type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
        type->SetGuid(MediaKey::Subtype, MediaGuid::H264);
        type->SetUInt32(MediaKey::InterlaceMode, kInterlaceProgressive);
        type->SetUInt64(MediaKey::FrameSize, PackPair(format.width, format.height));
        type->SetUInt64(MediaKey::FrameRate, PackPair(format.rateNum, format.rateDen));
        type->SetUInt64(MediaKey::PixelAspectRatio, PackPair(1, 1));
        type->SetUInt32(MediaKey::Profile, format.profile);
        if (format.avgBitrate != 0)
            type->SetUInt32(MediaKey::AvgBitrate, format.avgBitrate);
        if (context != nullptr && context->extradata_size > 0)
            type->SetBlob(MediaKey::SequenceHeader, context->extradata,
                          static_cast<size_t>(context->extradata_size));
        return kMediaOk;
    }

    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override {
        info.flags = kOutputProvidesSamples;
        info.size = 0;
        return kMediaOk;
    }

    MediaResult GetAttributes(MediaAttributes*& store) override {
        store = &attributes;
        return kMediaOk;
    }

    MediaResult ProcessMessage(TransformMessage message) override {
        if (message == TransformMessage::CommandFlush) {
            ready.clear();
            if (context != nullptr && (context->codec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH))
                avcodec_flush_buffers(context.get());
        }
        return kMediaOk;
    }

    MediaResult ProcessInput(const MediaSamplePtr& sample) override {
        if (context == nullptr || !inputSet)
            return kMediaTypeNotSet;
        if (sample == nullptr)
            return kMediaInvalidArgument;
        if (!ready.empty())
            return kMediaNotAccepting;
        MediaBufferPtr buffer;
        MediaResult result = sample->ConvertToContiguousBuffer(buffer);
        if (MediaFailed(result))
            return result;
        size_t lumaSize = static_cast<size_t>(format.width) * format.height;
        if (buffer->currentLength < lumaSize * 3 / 2)
            return kMediaInvalidArgument;
        AvFrameHandle frame(av_frame_alloc());
        if (frame == nullptr)
            return kMediaOutOfMemory;
        // The frame borrows the sample's bytes; x264 copies them while encoding.
        auto* holder = new MediaBufferPtr(buffer);
        frame->buf[0] = av_buffer_create(
            buffer->data, buffer->currentLength,
            [](void* opaque, uint8_t*) { delete static_cast<MediaBufferPtr*>(opaque); }, holder,
            AV_BUFFER_FLAG_READONLY);
        if (frame->buf[0] == nullptr) {
            delete holder;
            return kMediaOutOfMemory;
        }
        frame->format = AV_PIX_FMT_NV12;
        frame->width = static_cast<int>(format.width);
        frame->height = static_cast<int>(format.height);
        frame->data[0] = buffer->data;
        frame->data[1] = buffer->data + lumaSize;
        frame->linesize[0] = frame->linesize[1] = static_cast<int>(format.width);
        frame->pts = sample->time;
        frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        int error = avcodec_send_frame(context.get(), frame.get());
        if (error == AVERROR(EAGAIN))
            return kMediaNotAccepting;
        if (error < 0)
            return AvErrorToResult(error);
        forceKeyframe = false;
        return CollectPackets();
    }

    MediaResult CollectPackets() {
        for (;;) {
            AvPacketHandle packet(av_packet_alloc());
            if (packet == nullptr)
                return kMediaOutOfMemory;
            int error = avcodec_receive_packet(context.get(), packet.get());
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
                return kMediaOk;
            if (error < 0)
                return AvErrorToResult(error);
            ready.push_back(std::move(packet));
        }
    }

    MediaResult ProcessOutput(MediaSamplePtr& sample) override {
        if (context == nullptr)
            return kMediaTypeNotSet;
        if (ready.empty())
            return kMediaNeedMoreInput;
        std::shared_ptr<AVPacket> packet(ready.front().release(), AvPacketDeleter());
        ready.pop_front();
        MediaSamplePtr made;
        CreateSample(made);
        made->AddBuffer(WrapMemory(packet->data, static_cast<uint32_t>(packet->size), packet));
        made->SetSampleTime(packet->pts);
        made->SetSampleDuration(packet->duration);
        sample = std::move(made);
        return kMediaOk;
    }

    std::shared_ptr<CodecApi> QueryCodecApi() override { return shared_from_this(); }

    MediaResult SetValue(CodecProperty property, const CodecValue& value) override {
        const uint32_t* number = std::get_if<uint32_t>(&value);
        const bool* flag = std::get_if<bool>(&value);
        bool isFlag = property == CodecProperty::LowLatencyMode;
        if ((isFlag && flag == nullptr) || (!isFlag && number == nullptr))
            return kMediaInvalidArgument;
        EncoderSettings next = settings;
        switch (property) {
            case CodecProperty::RateControlMode:
                next.rateControlMode = *number;
                break;
            case CodecProperty::MeanBitRate:
                next.meanBitRate = *number;
                break;
            case CodecProperty::MaxBitRate:
                next.maxBitRate = *number;
                break;
            case CodecProperty::LowLatencyMode:
                next.lowLatency = *flag;
                break;
            case CodecProperty::GopSize:
                next.gopSize = *number;
                break;
            case CodecProperty::BPictureCount:
                next.bPictures = *number;
                break;
            case CodecProperty::QualityVsSpeed:
                next.qualityVsSpeed = *number;
                break;
            case CodecProperty::ForceKeyFrame:
                if (*number != 0)
                    forceKeyframe = true;
                return kMediaOk;
        }
        if (next.rateControlMode != kRateControlPeakConstrainedVbr || next.bPictures > 16 ||
            next.qualityVsSpeed > 100)
            return kMediaInvalidArgument;
        if (context != nullptr) {
            // x264 takes new bit rates between pictures; the rest is fixed at open.
            bool fixedSame = next.lowLatency == settings.lowLatency &&
                             next.gopSize == settings.gopSize &&
                             next.bPictures == settings.bPictures &&
                             next.qualityVsSpeed == settings.qualityVsSpeed &&
                             next.rateControlMode == settings.rateControlMode;
            if (!fixedSame)
                return kMediaNotImplemented;
            settings = next;
            ApplyBitRates(context.get());
            return kMediaOk;
        }
        settings = next;
        return kMediaOk;
    }
};

}  // namespace

MediaResult CreateAvEncoderTransform(MediaTransformPtr& transform) {
    transform = std::make_shared<AvEncoderTransform>();
    return kMediaOk;
}
