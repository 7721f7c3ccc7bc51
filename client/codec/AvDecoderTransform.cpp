// The decoder transform on libavcodec's h264: one access unit in, its picture
// out in the same call, handed over as NV12 with a 64-byte-aligned stride. The
// first picture, and any later change of size or format, is announced as a
// stream change so the caller sets the output type again.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// U and V bytes into U, V pairs, 16 pairs a step.
void InterleaveRow(const uint8_t* u, const uint8_t* v, int count, uint8_t* uv) {
    int k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= count; k += 16) {
        __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k));
        __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * k), _mm_unpacklo_epi8(us, vs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * k + 16), _mm_unpackhi_epi8(us, vs));
    }
#endif
    for (; k < count; ++k) {
        uv[2 * k] = u[k];
        uv[2 * k + 1] = v[k];
    }
}

void WriteNv12(const AVFrame& frame, uint32_t stride, uint8_t* out) {
    for (int row = 0; row < frame.height; ++row)
        std::memcpy(out + static_cast<size_t>(row) * stride,
                    frame.data[0] + static_cast<ptrdiff_t>(row) * frame.linesize[0], frame.width);
    uint8_t* uvPlane = out + static_cast<size_t>(stride) * frame.height;
    int chromaWidth = (frame.width + 1) / 2;
    for (int row = 0; row < (frame.height + 1) / 2; ++row) {
        const uint8_t* u = frame.data[1] + static_cast<ptrdiff_t>(row) * frame.linesize[1];
        const uint8_t* v = frame.data[2] + static_cast<ptrdiff_t>(row) * frame.linesize[2];
        InterleaveRow(u, v, chromaWidth, uvPlane + static_cast<size_t>(row) * stride);
    }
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
        info.flags = 0;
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
        if (sample == nullptr)
            return kMediaInvalidArgument;
        MediaBufferPtr buffer;
        MediaResult result = sample->ConvertToContiguousBuffer(buffer);
        if (MediaFailed(result))
            return result;
        uint32_t stride = StrideFor(current.width);
        uint64_t size = Nv12Size(stride, current.height);
        if (buffer->maxLength < size)
            return kMediaInvalidArgument;
        WriteNv12(*pending, stride, buffer->data);
        buffer->currentLength = static_cast<uint32_t>(size);
        sample->SetSampleTime(pending->best_effort_timestamp);
        sample->SetSampleDuration(pending->pkt_duration);
        pending = nullptr;
        return kMediaOk;
    }

    std::shared_ptr<CodecApi> QueryCodecApi() override { return nullptr; }
};

}  // namespace

MediaResult CreateAvDecoderTransform(MediaTransformPtr& transform) {
    transform = std::make_shared<AvDecoderTransform>();
    return kMediaOk;
}
