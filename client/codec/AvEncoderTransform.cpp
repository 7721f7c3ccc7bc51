// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder transform on libavcodec's libx264: the media types and codec
// properties become an AVCodecContext, opened once both types are set.
#include <cstring>
#include <deque>

#include "codec/AvHandles.h"
#include "codec/AvTransforms.h"
#include "codec/EncoderSettings.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// Encodes NV12 samples to H.264, one picture per ProcessInput. Setting the input type opens the
// codec from the format and settings gathered in state, so the output type and any settings needed
// at opening come first. ProcessInput sends a picture and at once moves the finished packets into
// a queue, from which ProcessOutput hands out one per call. New input is refused until that queue
// is empty.
struct AvEncoderTransform : MediaTransform,
                            CodecApi,
                            std::enable_shared_from_this<AvEncoderTransform> {
    EncoderState state;
    // Null until OpenCodec has succeeded; the other methods take a non-null context to mean that
    // the codec is open.
    AvCodecContextHandle context;
    // Encoded packets not yet handed out, oldest first.
    std::deque<AvPacketHandle> ready;

    MediaResult SetOutputType(const MediaType& type) override {
        return SetEncoderOutput(state, type, context != nullptr);
    }

    MediaResult SetInputType(const MediaType& type) override {
        if (MediaResult checked = CheckEncoderInput(state, type, context != nullptr);
            MediaFailed(checked))
            return checked;
        // The input counts as set only after the codec has opened, so a failed opening does not
        // let ProcessInput through.
        MediaResult result = OpenCodec();
        if (MediaFailed(result))
            return result;
        state.inputSet = true;
        return kMediaOk;
    }

    MediaResult OpenCodec() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr)
            return kMediaNotFound;
        // Held locally until everything has succeeded: an early return frees it and leaves the
        // member context as it was.
        AvCodecContextHandle made(avcodec_alloc_context3(codec));
        if (made == nullptr)
            return kMediaOutOfMemory;
        AVCodecContext* c = made.get();
        c->width = static_cast<int>(state.format.width);
        c->height = static_cast<int>(state.format.height);
        c->pix_fmt = AV_PIX_FMT_NV12;
        c->time_base = AVRational{1, 10000000};  // sample times are in 100-ns units
        // The rate must be told separately because the time base is far finer than a picture: at
        // 60 per second, one picture lasts about 166667 units.
        c->framerate = AVRational{static_cast<int>(state.format.rateNum),
                                  static_cast<int>(state.format.rateDen)};
        c->sample_aspect_ratio = AVRational{1, 1};
        // Puts the SPS and PPS into extradata when the codec opens. The profile check below and
        // GetOutputCurrentType both read them there.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->thread_count = EncoderThreads();
        c->thread_type = FF_THREAD_SLICE;
        c->max_b_frames = static_cast<int>(state.settings.bPictures);
        // Zero leaves libavcodec's own default in place.
        if (state.settings.gopSize != 0)
            c->gop_size = static_cast<int>(state.settings.gopSize);
        ApplyBitRates(c);
        if (state.bt709) {
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
        }
        // These private options are read when the codec opens, so they have to be set before
        // avcodec_open2.
        av_opt_set(c->priv_data, "preset", PresetFor(state.settings.qualityVsSpeed), 0);
        if (state.settings.lowLatency)
            av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", ProfileName(state.format.profile), 0);
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        // Each picture out in the call that took it in, cut into slices that
        // are encoded side by side: no look-ahead, no frame threads.
        av_opt_set(c->priv_data, "x264-params", "sliced-threads=1:sync-lookahead=0:rc-lookahead=0",
                   0);
        int error = avcodec_open2(c, codec, nullptr);
        if (error < 0)
            return AvErrorToResult(error);
        // Refuse rather than silently deliver another profile than the one set.
        if (SpsProfile(c->extradata, c->extradata_size) != static_cast<int>(state.format.profile))
            return kMediaInvalidMediaType;
        context = std::move(made);
        return kMediaOk;
    }

    // Used both before opening and on a running encoder. A zero rate leaves the context's present
    // value alone, and the buffer size is written only together with a peak.
    void ApplyBitRates(AVCodecContext* c) {
        const BitRates rates = RatesFor(state.settings, state.format);
        if (rates.mean != 0)
            c->bit_rate = rates.mean;
        if (rates.peak != 0) {
            c->rc_max_rate = rates.peak;
            c->rc_buffer_size = static_cast<int>(rates.buffer);
        }
    }

    MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) override {
        return index != 0 ? kMediaNoMoreTypes : GetOutputCurrentType(type);
    }

    MediaResult GetOutputCurrentType(MediaTypePtr& type) override {
        // Before the codec is open there is no header to pass on, hence the null pointer and zero
        // size.
        return EncoderOutputType(state, context != nullptr ? context->extradata : nullptr,
                                 context != nullptr ? context->extradata_size : 0, type);
    }

    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override {
        return EncoderStreamInfo(info);
    }

    MediaResult GetAttributes(MediaAttributes*& store) override {
        store = &state.attributes;
        return kMediaOk;
    }

    MediaResult ProcessMessage(TransformMessage message) override {
        if (message == TransformMessage::CommandFlush) {
            ready.clear();
            // libavcodec lets an encoder be flushed only if it announces the capability; otherwise
            // just the queued packets are dropped.
            if (context != nullptr && (context->codec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH))
                avcodec_flush_buffers(context.get());
        }
        return kMediaOk;
    }

    MediaResult ProcessInput(const MediaSamplePtr& sample) override {
        if (context == nullptr || !state.inputSet)
            return kMediaTypeNotSet;
        if (sample == nullptr)
            return kMediaInvalidArgument;
        // The packets of the previous picture must be fetched through ProcessOutput first, which
        // keeps the queue from growing.
        if (!ready.empty())
            return kMediaNotAccepting;
        MediaBufferPtr buffer;
        MediaResult result = sample->ConvertToContiguousBuffer(buffer);
        if (MediaFailed(result))
            return result;
        size_t lumaSize = static_cast<size_t>(state.format.width) * state.format.height;
        // NV12 takes one and a half bytes a pixel: 1920 by 1080 has 2073600 luma bytes and needs
        // 3110400 in all. A larger buffer is accepted.
        if (buffer->currentLength < lumaSize * 3 / 2)
            return kMediaInvalidArgument;
        AvFrameHandle frame(av_frame_alloc());
        if (frame == nullptr)
            return kMediaOutOfMemory;
        // The frame borrows the sample's bytes; x264 copies them while encoding.
        auto* holder = new MediaBufferPtr(buffer);
        // The holder is a heap copy of the shared pointer, so the bytes stay alive until
        // libavcodec drops its last reference and the callback deletes it. The read-only flag
        // marks the memory as not to be written through this reference.
        frame->buf[0] = av_buffer_create(
            buffer->data, buffer->currentLength,
            [](void* opaque, uint8_t*) { delete static_cast<MediaBufferPtr*>(opaque); }, holder,
            AV_BUFFER_FLAG_READONLY);
        if (frame->buf[0] == nullptr) {
            // The callback does not run when the creation fails, so the holder has to be deleted
            // by hand.
            delete holder;
            return kMediaOutOfMemory;
        }
        frame->format = AV_PIX_FMT_NV12;
        frame->width = static_cast<int>(state.format.width);
        frame->height = static_cast<int>(state.format.height);
        frame->data[0] = buffer->data;
        frame->data[1] = buffer->data + lumaSize;
        // Rows are packed, without padding. A chroma row holds half as many samples across but two
        // bytes for each, so both planes have the same stride.
        frame->linesize[0] = frame->linesize[1] = static_cast<int>(state.format.width);
        frame->pts = sample->time;
        frame->pict_type = state.forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        int error = avcodec_send_frame(context.get(), frame.get());
        if (error == AVERROR(EAGAIN))
            return kMediaNotAccepting;
        if (error < 0)
            return AvErrorToResult(error);
        // Cleared only once the encoder has accepted the picture, so a refused one leaves the
        // keyframe request standing for the next try.
        state.forceKeyframe = false;
        return CollectPackets();
    }

    MediaResult CollectPackets() {
        // Runs until the encoder has nothing more to give. Getting no packet at all is still
        // success; ProcessOutput then asks for more input.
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
        // Ownership passes from the queue to a shared pointer, which goes to WrapMemory along with
        // the bytes so that the packet need not be copied.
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

    // The transform is its own CodecApi, and the returned pointer shares its ownership. This needs
    // the object to be owned by a shared_ptr, as CreateAvEncoderTransform arranges.
    std::shared_ptr<CodecApi> QueryCodecApi() override { return shared_from_this(); }

    MediaResult SetValue(CodecProperty property, const CodecValue& value) override {
        MediaResult result = SetEncoderValue(state, context != nullptr, property, value);
        // The libx264 wrapper compares the context's rate fields with the encoder's as pictures
        // arrive, so a running encoder takes up new rates without reopening. A keyframe request
        // changes no rate and is skipped.
        if (MediaSucceeded(result) && context != nullptr &&
            property != CodecProperty::ForceKeyFrame)
            ApplyBitRates(context.get());
        return result;
    }
};

}  // namespace

MediaResult CreateAvEncoderTransform(MediaTransformPtr& transform) {
    transform = std::make_shared<AvEncoderTransform>();
    return kMediaOk;
}
