// SPDX-License-Identifier: GPL-3.0-or-later
// The media transform layer the encoder and decoder are written against: codec
// enumeration, media types made of attributes, samples and buffers, and a
// synchronous transform with its processing calls. Implemented on libx264
// (X264*.cpp, the encoder) and libavcodec (Av*.cpp) on Linux and on Media
// Foundation (Mf*.cpp) on Windows; a test may install scripted transforms in
// its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/PixelArea.h"

// Results: 0 is success, a negative value is a failure, printed "hr=0x%08X".
using MediaResult = int32_t;
constexpr MediaResult kMediaOk = 0;
constexpr MediaResult kMediaFail = static_cast<int32_t>(0x80004005u);
constexpr MediaResult kMediaNotImplemented = static_cast<int32_t>(0x80004001u);
constexpr MediaResult kMediaOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr MediaResult kMediaInvalidArgument = static_cast<int32_t>(0x80070057u);
constexpr MediaResult kMediaNotFound = static_cast<int32_t>(0xC00D36E6u);
constexpr MediaResult kMediaInvalidMediaType = static_cast<int32_t>(0xC00D36B4u);
constexpr MediaResult kMediaNoMoreTypes = static_cast<int32_t>(0xC00D36B9u);
constexpr MediaResult kMediaTypeNotSet = static_cast<int32_t>(0xC00D6D60u);
constexpr MediaResult kMediaInvalidStreamData = static_cast<int32_t>(0xC00D36CBu);
// The media platform's library is not on this system (ERROR_MOD_NOT_FOUND).
constexpr MediaResult kMediaPlatformMissing = static_cast<int32_t>(0x8007007Eu);
// The three outcomes with a meaning of their own:
// ProcessInput: output is pending; drain it, then offer the same sample again.
constexpr MediaResult kMediaNotAccepting = static_cast<int32_t>(0xC00D36B5u);
// ProcessOutput: nothing more for now; the normal end of a drain.
constexpr MediaResult kMediaNeedMoreInput = static_cast<int32_t>(0xC00D6D72u);
// ProcessOutput: the output type must be set again before output continues.
constexpr MediaResult kMediaStreamChange = static_cast<int32_t>(0xC00D6D61u);

// The value a log line prints with "hr=0x%08X".
inline unsigned Hex(MediaResult result) {
    return static_cast<uint32_t>(result);
}
inline bool MediaFailed(MediaResult result) {
    return result < 0;
}
inline bool MediaSucceeded(MediaResult result) {
    return result >= 0;
}

// Identifiers stored in the GUID-valued attributes.
enum class MediaGuid : uint32_t { Video = 1, H264 = 2, NV12 = 3, I420 = 4 };

enum class MediaKey : uint32_t {
    MajorType,         // guid
    Subtype,           // guid
    AvgBitrate,        // uint32, bit/s
    InterlaceMode,     // uint32
    FrameSize,         // uint64, width in the high half
    FrameRate,         // uint64, numerator in the high half
    PixelAspectRatio,  // uint64
    Profile,           // uint32, H.264 profile_idc
    YuvMatrix,         // uint32
    NominalRange,      // uint32
    DefaultStride,     // uint32 holding a signed stride
    SequenceHeader,    // blob
    LowLatencyMode,    // uint32, on a transform's own attribute store
};

constexpr uint32_t kInterlaceProgressive = 2;
constexpr uint32_t kInterlaceMixed = 7;
constexpr uint32_t kYuvMatrixBT709 = 1;
constexpr uint32_t kNominalRange16_235 = 2;

inline uint64_t PackPair(uint32_t high, uint32_t low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}
inline uint32_t PairHigh(uint64_t pair) {
    return static_cast<uint32_t>(pair >> 32);
}
inline uint32_t PairLow(uint64_t pair) {
    return static_cast<uint32_t>(pair);
}

// An attribute store; a media type is one.
struct MediaAttributes {
    using Value = std::variant<uint32_t, uint64_t, MediaGuid, std::vector<uint8_t>>;
    std::map<MediaKey, Value> values;
    // The platform's own media type these values were read from, or null.
    // Written back to the platform, it keeps the attributes without a key.
    std::shared_ptr<void> platformType;

    void SetUInt32(MediaKey key, uint32_t value) { values[key] = value; }
    void SetUInt64(MediaKey key, uint64_t value) { values[key] = value; }
    void SetGuid(MediaKey key, MediaGuid value) { values[key] = value; }
    void SetBlob(MediaKey key, const uint8_t* data, size_t size) {
        values[key] = std::vector<uint8_t>(data, data + size);
    }
    // Each fails with kMediaNotFound when the key is absent, kMediaInvalidArgument
    // when it holds a value of another kind.
    MediaResult GetUInt32(MediaKey key, uint32_t& value) const;
    MediaResult GetUInt64(MediaKey key, uint64_t& value) const;
    MediaResult GetGuid(MediaKey key, MediaGuid& value) const;
    MediaResult GetBlob(MediaKey key, std::vector<uint8_t>& value) const;
};
using MediaType = MediaAttributes;
using MediaTypePtr = std::shared_ptr<MediaType>;
MediaTypePtr CreateMediaType();

// A decoded 4:2:0 picture as its decoder keeps it: a luma plane and either
// one plane of U, V pairs (v null) or a U and a V plane, each chroma plane
// holding a row per two luma rows and a sample per two columns.
struct PicturePlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;  // the U, V pairs when v is null
    const uint8_t* v = nullptr;
    int32_t yPitch = 0;  // bytes from one row to the next
    int32_t uPitch = 0;
    int32_t vPitch = 0;
};

// A byte buffer with a current length. Its memory is either its own (aligned
// as asked) or lent by an owner kept alive with the buffer. A transform that
// provides its samples may instead lend its picture in place as planes
// (data then null): no copy into one block, the owner held until the
// buffer goes.
struct MediaBuffer {
    uint8_t* data = nullptr;
    uint32_t maxLength = 0;
    uint32_t currentLength = 0;
    std::shared_ptr<void> storage;
    // Bytes of allocation beyond maxLength (zero when made), for readers that
    // look a little past the end of their input.
    uint32_t padding = 0;
    PicturePlanes planes;  // set when the buffer lends a picture's planes
    bool locked = false;

    MediaResult Lock(uint8_t*& bytes, uint32_t& max, uint32_t& current);
    MediaResult Unlock();
    MediaResult SetCurrentLength(uint32_t length);
};
using MediaBufferPtr = std::shared_ptr<MediaBuffer>;
constexpr uint32_t kMediaBufferPadding = 64;
// alignment is a mask as the callers give it: 63 for 64-byte alignment.
MediaResult CreateAlignedMemoryBuffer(uint32_t maxLength, uint32_t alignment,
                                      MediaBufferPtr& buffer);
MediaResult CreateMemoryBuffer(uint32_t maxLength, MediaBufferPtr& buffer);
// A buffer over memory someone else owns, kept alive by storage.
MediaBufferPtr WrapMemory(uint8_t* data, uint32_t length, std::shared_ptr<void> storage);

struct MediaSample {
    std::vector<MediaBufferPtr> buffers;
    int64_t time = 0;      // 100-ns units
    int64_t duration = 0;  // 100-ns units
    // An encoder's input picture: where it differs from the picture given
    // before it. An encoder that can may leave the rest as it was.
    ChangedAreas changes;

    MediaResult AddBuffer(MediaBufferPtr buffer);
    void SetSampleTime(int64_t value) { time = value; }
    void SetSampleDuration(int64_t value) { duration = value; }
    // One buffer with all the sample's bytes (joins several into a new one).
    MediaResult ConvertToContiguousBuffer(MediaBufferPtr& buffer);
};
using MediaSamplePtr = std::shared_ptr<MediaSample>;
MediaResult CreateSample(MediaSamplePtr& sample);

enum class TransformMessage : uint32_t {
    CommandFlush = 0,
    NotifyBeginStreaming = 0x10000000,
    NotifyEndOfStream = 0x10000002,
    NotifyStartOfStream = 0x10000003,
};

constexpr uint32_t kOutputProvidesSamples = 0x100;
struct OutputStreamInfo {
    uint32_t flags = 0;
    uint32_t size = 0;  // bytes an output buffer needs, when the caller provides it
};

// Codec properties of an encoder.
enum class CodecProperty : uint32_t {
    RateControlMode,  // uint32; kRateControlPeakConstrainedVbr
    MeanBitRate,      // uint32, bit/s
    MaxBitRate,       // uint32, bit/s
    LowLatencyMode,   // bool
    GopSize,          // uint32, pictures
    BPictureCount,    // uint32
    QualityVsSpeed,   // uint32, 0 (fastest) .. 100 (best)
    ForceKeyFrame,    // uint32, 1 makes the next picture an IDR
};
constexpr uint32_t kRateControlPeakConstrainedVbr = 1;
using CodecValue = std::variant<uint32_t, bool>;

struct CodecApi {
    virtual ~CodecApi() = default;
    virtual MediaResult SetValue(CodecProperty property, const CodecValue& value) = 0;
};

// A synchronous transform with one input and one output stream (stream 0).
struct MediaTransform {
    virtual ~MediaTransform() = default;
    virtual MediaResult SetOutputType(const MediaType& type) = 0;
    virtual MediaResult SetInputType(const MediaType& type) = 0;
    // Fails with kMediaNoMoreTypes past the last index.
    virtual MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) = 0;
    virtual MediaResult GetOutputCurrentType(MediaTypePtr& type) = 0;
    virtual MediaResult GetOutputStreamInfo(OutputStreamInfo& info) = 0;
    virtual MediaResult GetAttributes(MediaAttributes*& attributes) = 0;
    virtual MediaResult ProcessMessage(TransformMessage message) = 0;
    virtual MediaResult ProcessInput(const MediaSamplePtr& sample) = 0;
    // sample: the caller's output sample, or null when the transform provides
    // samples, in which case it is set to the transform's own on success.
    virtual MediaResult ProcessOutput(MediaSamplePtr& sample) = 0;
    // The codec property interface, or null when the transform has none.
    virtual std::shared_ptr<CodecApi> QueryCodecApi() = 0;
};
using MediaTransformPtr = std::shared_ptr<MediaTransform>;

enum class TransformCategory { VideoEncoder, VideoDecoder };

struct TransformActivation {
    std::string name;
    std::function<MediaResult(MediaTransformPtr& transform)> activate;

    MediaResult ActivateObject(MediaTransformPtr& transform) const;
};
using ActivationList = std::vector<std::shared_ptr<TransformActivation>>;

// Synchronous H.264 transforms of the category (H.264 output for encoders,
// H.264 input for decoders), best first. An empty list means no codec.
MediaResult EnumTransforms(TransformCategory category, ActivationList& activations);

// Tests: replaces what EnumTransforms returns, for every category, until it is
// called again with an empty function (which restores the real codecs).
using TransformEnumerator =
    std::function<MediaResult(TransformCategory category, ActivationList& activations)>;
void SetTransformEnumeratorForTesting(TransformEnumerator enumerator);

// The platform's transforms, which the real enumeration returns.
MediaResult EnumPlatformTransforms(TransformCategory category, ActivationList& activations);
// The libavcodec transforms: on Linux the decoder behind it, and the encoder
// where the build lacks libx264 (else the one on libx264 itself).
MediaResult EnumAvTransforms(TransformCategory category, ActivationList& activations);

// The media platform, started once before the threads that use transforms
// and stopped once after they have ended (MFStartup and MFShutdown on
// Windows; nothing to do on Linux). kMediaPlatformMissing where the system
// lacks it (a Windows N edition without the Media Feature Pack): nothing can
// be encoded or decoded then.
MediaResult StartMediaPlatform();
void StopMediaPlatform();
// Around the life of each thread that owns a transform (the multithreaded
// COM apartment on Windows). Leave with what Enter returned.
bool EnterMediaThread();
void LeaveMediaThread(bool entered);
