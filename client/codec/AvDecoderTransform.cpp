// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder transform on libavcodec's h264: one access unit in, its picture
// out in the same call, lent in place as libavcodec's own planes in a sample
// of the transform's (the frame is held until the sample goes). The
// first picture, and any later change of size or format, is announced as a
// stream change so the caller sets the output type again.
#include <cstring>

#include "codec/AvHandles.h"
#include "codec/AvTransforms.h"

namespace {

constexpr uint32_t kStrideAlign = 64;

struct PictureFormat {
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;
    bool operator==(const PictureFormat&) const = default;
};

bool Convertible(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

uint32_t StrideFor(int width) {
    return (static_cast<uint32_t>(width) + kStrideAlign - 1) / kStrideAlign * kStrideAlign;
}

// Bytes of an NV12 picture: every luma row, then a chroma row per two.
uint64_t Nv12Size(uint32_t stride, int height) {
    return static_cast<uint64_t>(stride) * (static_cast<uint64_t>(height) + (height + 1) / 2);
}

struct AvDecoderTransform : MediaTransform {
    MediaAttributes attributes;
    AvCodecContextHandle context;
    PictureFormat current;  // the picture format of the output type set
    bool outputSet = false;
    AvFrameHandle pending;  // decoded, not yet handed out
    PictureFormat offered;  // the format of the stream as last seen

    MediaResult SetInputType(const MediaType& type) override {
        MediaGuid major{}, subtype{};
        if (MediaFailed(type.GetGuid(MediaKey::MajorType, major)) || major != MediaGuid::Video ||
            MediaFailed(type.GetGuid(MediaKey::Subtype, subtype)) || subtype != MediaGuid::H264)
            return kMediaInvalidMediaType;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr)
            return kMediaNotFound;
        AvCodecContextHandle made(avcodec_alloc_context3(codec));
        if (made == nullptr)
            return kMediaOutOfMemory;
        made->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Slice threads only: frame threads hold pictures back.
        made->thread_type = FF_THREAD_SLICE;
        made->thread_count = DecoderThreads();
        made->pkt_timebase = AVRational{1, 10000000};
        made->max_pixels = kMaxDecodedPixels;
        int error = avcodec_open2(made.get(), codec, nullptr);
        if (error < 0)
            return AvErrorToResult(error);
        context = std::move(made);
        pending = nullptr;
        outputSet = false;
        offered = PictureFormat{};
        return kMediaOk;
    }

    MediaResult SetOutputType(const MediaType& type) override {
        MediaGuid major{}, subtype{};
        uint64_t size = 0;
        if (MediaFailed(type.GetGuid(MediaKey::MajorType, major)) || major != MediaGuid::Video ||
            MediaFailed(type.GetGuid(MediaKey::Subtype, subtype)) || subtype != MediaGuid::NV12 ||
            MediaFailed(type.GetUInt64(MediaKey::FrameSize, size)))
            return kMediaInvalidMediaType;
        if (offered.width == 0 || !Convertible(offered.format) ||
            static_cast<int>(PairHigh(size)) != offered.width ||
            static_cast<int>(PairLow(size)) != offered.height)
            return kMediaInvalidMediaType;
        current = offered;
        outputSet = true;
        return kMediaOk;
    }

    MediaTypePtr MakeNv12Type(const PictureFormat& format) {
        MediaTypePtr type = CreateMediaType();
        type->SetGuid(MediaKey::MajorType, MediaGuid::Video);
        type->SetGuid(MediaKey::Subtype, MediaGuid::NV12);
        type->SetUInt32(MediaKey::InterlaceMode, kInterlaceProgressive);
        type->SetUInt64(MediaKey::FrameSize, PackPair(static_cast<uint32_t>(format.width),
                                                      static_cast<uint32_t>(format.height)));
        type->SetUInt64(MediaKey::PixelAspectRatio, PackPair(1, 1));
        type->SetUInt32(MediaKey::DefaultStride, StrideFor(format.width));
        return type;
    }

    MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) override {
        if (context == nullptr)
            return kMediaTypeNotSet;
        // Until a picture shows the stream's size there is nothing to offer,
        // and a format NV12 cannot hold is not offered either.
        if (index != 0 || offered.width == 0 || !Convertible(offered.format))
            return kMediaNoMoreTypes;
        type = MakeNv12Type(offered);
        return kMediaOk;
    }

    MediaResult GetOutputCurrentType(MediaTypePtr& type) override {
        if (!outputSet)
            return kMediaTypeNotSet;
        type = MakeNv12Type(current);
        return kMediaOk;
    }

    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override {
        info.flags = kOutputProvidesSamples;
        info.size = 0;
        if (outputSet) {
            uint64_t size = Nv12Size(StrideFor(current.width), current.height);
            info.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        }
        return kMediaOk;
    }

    MediaResult GetAttributes(MediaAttributes*& store) override {
        store = &attributes;
        return kMediaOk;
    }

    MediaResult ProcessMessage(TransformMessage message) override {
        if (message == TransformMessage::CommandFlush && context != nullptr) {
            avcodec_flush_buffers(context.get());
            pending = nullptr;
        }
        return kMediaOk;
    }

    MediaResult ProcessInput(const MediaSamplePtr& sample) override {
        if (context == nullptr)
            return kMediaTypeNotSet;
        if (sample == nullptr)
            return kMediaInvalidArgument;
        if (pending != nullptr)
            return kMediaNotAccepting;
        MediaBufferPtr buffer;
        MediaResult result = sample->ConvertToContiguousBuffer(buffer);
        if (MediaFailed(result))
            return result;
        if (buffer->currentLength == 0)
            return kMediaInvalidArgument;
        AvPacketHandle packet(av_packet_alloc());
        if (packet == nullptr)
            return kMediaOutOfMemory;
        // The reader looks up to the padding size past the end: lend the
        // buffer when it has that much zeroed room, else let libavcodec copy.
        uint32_t room = buffer->maxLength - buffer->currentLength + buffer->padding;
        if (room >= AV_INPUT_BUFFER_PADDING_SIZE) {
            std::memset(buffer->data + buffer->currentLength, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            auto* holder = new MediaBufferPtr(buffer);
            packet->buf = av_buffer_create(
                buffer->data, buffer->currentLength + AV_INPUT_BUFFER_PADDING_SIZE,
                [](void* opaque, uint8_t*) { delete static_cast<MediaBufferPtr*>(opaque); }, holder,
                AV_BUFFER_FLAG_READONLY);
            if (packet->buf == nullptr) {
                delete holder;
                return kMediaOutOfMemory;
            }
        }
        packet->data = buffer->data;
        packet->size = static_cast<int>(buffer->currentLength);
        packet->pts = sample->time;
        packet->duration = sample->duration;
        int error = avcodec_send_packet(context.get(), packet.get());
        if (error == AVERROR(EAGAIN))
            return kMediaNotAccepting;
        if (error < 0)
            return AvErrorToResult(error);
        return kMediaOk;
    }

    MediaResult ProcessOutput(MediaSamplePtr& sample) override {
        if (context == nullptr)
            return kMediaTypeNotSet;
        if (pending == nullptr) {
            AvFrameHandle frame(av_frame_alloc());
            if (frame == nullptr)
                return kMediaOutOfMemory;
            int error = avcodec_receive_frame(context.get(), frame.get());
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
                return kMediaNeedMoreInput;
            if (error < 0)
                return AvErrorToResult(error);
            pending = std::move(frame);
        }
        PictureFormat seen{pending->width, pending->height, pending->format};
        if (!outputSet || !(seen == current)) {
            offered = seen;
            outputSet = false;
            return kMediaStreamChange;
        }
        // The picture is lent, never copied into a caller's sample.
        if (sample != nullptr)
            return kMediaInvalidArgument;
        return LendPicture(sample);
    }

    // The pending picture as a sample of our own whose buffer lends its
    // planes; the frame is released with the buffer.
    MediaResult LendPicture(MediaSamplePtr& sample) {
        std::shared_ptr<AVFrame> frame(pending.release(), AvFrameDeleter{});
        auto buffer = std::make_shared<MediaBuffer>();
        buffer->planes.y = frame->data[0];
        buffer->planes.u = frame->data[1];
        buffer->planes.v = frame->data[2];
        buffer->planes.yPitch = frame->linesize[0];
        buffer->planes.uPitch = frame->linesize[1];
        buffer->planes.vPitch = frame->linesize[2];
        const uint64_t size = Nv12Size(StrideFor(current.width), current.height);
        buffer->currentLength = buffer->maxLength =
            size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        buffer->storage = frame;
        MediaResult result = CreateSample(sample);
        if (MediaFailed(result))
            return result;
        sample->AddBuffer(buffer);
        sample->SetSampleTime(frame->best_effort_timestamp);
        sample->SetSampleDuration(frame->pkt_duration);
        return kMediaOk;
    }

    std::shared_ptr<CodecApi> QueryCodecApi() override { return nullptr; }
};

}  // namespace

MediaResult CreateAvDecoderTransform(MediaTransformPtr& transform) {
    transform = std::make_shared<AvDecoderTransform>();
    return kMediaOk;
}
