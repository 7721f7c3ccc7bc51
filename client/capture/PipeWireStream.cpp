// SPDX-License-Identifier: GPL-3.0-or-later
// The stream runs on PipeWire's own loop thread; every callback converts
// into the shared picture under one mutex and wakes the capture thread.
// Only shared-memory buffers are asked for: dmabuf import would need a GPU.
// A picture the reader views in place is a buffer kept from the stream
// until its next wait: newer pictures do not give it back, and a stream
// that takes its buffers away (a new format, the end) waits for that.
#include "capture/PipeWireStream.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/PortalPixels.h"

struct PipeWireStream {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    uint32_t nodeId = 0;
    spa_hook streamListener{};
    spa_hook coreListener{};
    spa_hook registryListener{};

    std::mutex mutex;
    std::condition_variable changedOrLost;
    // Under mutex:
    int width = 0;  // the first negotiated size; 0 until then
    int height = 0;
    CastPixelFormat format = CastPixelFormat::BGRx;
    pw_buffer* held = nullptr;  // the newest picture, kept from the stream
    const uint8_t* heldPixels = nullptr;
    int heldStride = 0;
    std::chrono::steady_clock::time_point heldArrived;
    bool havePicture = false;
    pw_buffer* viewed = nullptr;       // read in place by the reader until its next wait
    std::vector<pw_buffer*> returned;  // viewed, no longer held: to go back
    std::condition_variable viewEnded;
    bool changed = false;
    // On the loop thread only: where the buffers handed back since the held
    // picture may differ from it.
    std::vector<PixelRegion> unseenDamage;
    bool cursorMetadata = false;  // set before connecting
    CastCursor cursor;
    bool cursorChanged = false;
    bool lost = false;
    bool ended = false;  // the producer's node went away
    std::string lostReason;
};

namespace {

void MarkLost(PipeWireStream* s, std::string reason) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->lost) {
        s->lost = true;
        s->lostReason = std::move(reason);
    }
    s->changedOrLost.notify_all();
}

// A held buffer that the stream takes away (renegotiation, teardown) is no
// picture any more; until the next one there is nothing to read.
void ForgetHeld(PipeWireStream* s, pw_buffer* buffer) {
    std::unique_lock<std::mutex> lock(s->mutex);
    if (buffer != nullptr) {
        // Its memory goes when this returns: not while it is read.
        s->viewEnded.wait(lock, [&] { return s->viewed != buffer; });
        std::erase(s->returned, buffer);
    }
    if (buffer != nullptr && buffer != s->held)
        return;
    s->held = nullptr;
    s->heldPixels = nullptr;
    s->havePicture = false;
}

// Room for a cursor's metadata with an image of w x h four-byte pixels.
constexpr int CursorMetaSize(int w, int h) {
    return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

bool FormatOf(uint32_t video, CastPixelFormat& format) {
    switch (video) {
        case SPA_VIDEO_FORMAT_BGRx:
            format = CastPixelFormat::BGRx;
            return true;
        case SPA_VIDEO_FORMAT_BGRA:
            format = CastPixelFormat::BGRA;
            return true;
        case SPA_VIDEO_FORMAT_RGBx:
            format = CastPixelFormat::RGBx;
            return true;
        case SPA_VIDEO_FORMAT_RGBA:
            format = CastPixelFormat::RGBA;
            return true;
        default:
            return false;
    }
}

// Shared memory only, with the damage metadata when offered (and the
// cursor's when asked for).
void AnswerFormat(PipeWireStream* s, int width, int height) {
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    const int stride = width * 4;
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * height), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
                                 sizeof(spa_meta_region) * 16)));
    uint32_t count = 2;
    if (s->cursorMetadata) {
        const int most = CursorMetaSize(kCastCursorMaxSide, kCastCursorMaxSide);
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1), most)));
    }
    pw_stream_update_params(s->stream, params, count);
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<PipeWireStream*>(data);
    if (param == nullptr || id != SPA_PARAM_Format)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    spa_video_info_raw info{};
    CastPixelFormat format;
    if (spa_format_video_raw_parse(param, &info) < 0 || !FormatOf(info.format, format)) {
        MarkLost(s, "the stream offered no four-byte RGB format");
        return;
    }
    const int width = static_cast<int>(info.size.width);
    const int height = static_cast<int>(info.size.height);
    ForgetHeld(s, nullptr);  // the buffers are made anew for the new format
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->width != 0 && (width != s->width || height != s->height)) {
            // A new size is a new monitor layout: the session starts over.
            s->lost = true;
            s->lostReason = "the stream changed its size to " + std::to_string(width) + "x" +
                            std::to_string(height);
            s->changedOrLost.notify_all();
            return;
        }
        s->width = width;
        s->height = height;
        s->format = format;
        s->changedOrLost.notify_all();
    }
    AnswerFormat(s, width, height);
}

void OnRemoveBuffer(void* data, pw_buffer* buffer) {
    ForgetHeld(static_cast<PipeWireStream*>(data), buffer);
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<PipeWireStream*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        MarkLost(s, std::string("stream error: ") + (error != nullptr ? error : "unknown"));
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        MarkLost(s, "the stream was disconnected");
}

// The damaged rectangles, or the whole picture when the buffer has none.
std::vector<PixelRegion> DamageOf(spa_buffer* buffer, int width, int height) {
    std::vector<PixelRegion> regions;
    auto* meta = static_cast<spa_meta*>(spa_buffer_find_meta(buffer, SPA_META_VideoDamage));
    if (meta == nullptr || meta->size < sizeof(spa_meta_region))
        return {PixelRegion{0, 0, width, height}};
    spa_meta_region* region;
    spa_meta_for_each(region, meta) {
        if (!spa_meta_region_is_valid(region))
            break;
        PixelRegion r{region->region.position.x, region->region.position.y,
                      static_cast<int>(region->region.size.width),
                      static_cast<int>(region->region.size.height)};
        r = ClipRegion(r, width, height);
        if (r.width > 0)
            regions.push_back(r);
    }
    return regions;
}

// Where the pictures handed back unseen since the held one may differ from
// it: their damage, gathered (few rectangles, else the whole picture).
void GatherDamage(PipeWireStream* s, spa_buffer* buffer) {
    constexpr size_t kMostRegions = 64;
    const std::vector<PixelRegion> regions = DamageOf(buffer, s->width, s->height);
    s->unseenDamage.insert(s->unseenDamage.end(), regions.begin(), regions.end());
    if (s->unseenDamage.size() > kMostRegions)
        s->unseenDamage = {PixelRegion{0, 0, s->width, s->height}};
}

// The picture of a buffer where it can be read whole; null when it cannot.
const uint8_t* UsablePixels(const PipeWireStream* s, pw_buffer* buffer, int& stride) {
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data == nullptr || plane.chunk == nullptr || plane.chunk->size == 0 ||
        (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0 || s->width <= 0) {
        return nullptr;
    }
    stride = plane.chunk->stride > 0 ? plane.chunk->stride : s->width * 4;
    const size_t offset = plane.chunk->offset;
    const size_t needed =
        static_cast<size_t>(stride) * (s->height - 1) + static_cast<size_t>(s->width) * 4;
    if (stride < s->width * 4 || offset + needed > plane.maxsize)
        return nullptr;
    return static_cast<const uint8_t*>(plane.data) + offset;
}

// The newest usable buffer is kept (not given back) until a newer one with
// changes arrives, so a picture is copied once, straight into the reader's
// memory. A buffer whose damage is empty, or whose damaged parts show what
// the held picture shows (a desktop may hand over an unchanged output at
// its own rate), changes nothing and goes back: the reader is not woken,
// and nothing is encoded or sent for it. The held buffer and the size are
// changed on this loop thread only, so they are read here without the lock.
void OnProcess(void* data) {
    auto* s = static_cast<PipeWireStream*>(data);
    pw_buffer* newest = nullptr;
    bool cursorChanged = false;
    // Only the newest queued picture matters; older ones go straight back.
    // Each says where the cursor went, in order, as the pointer moved.
    while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
        if (s->cursorMetadata) {
            std::lock_guard<std::mutex> lock(s->mutex);
            cursorChanged = ApplyCursorMeta(b->buffer, s->cursor) || cursorChanged;
        }
        GatherDamage(s, b->buffer);
        if (newest != nullptr)
            pw_stream_queue_buffer(s->stream, newest);
        newest = b;
    }
    if (cursorChanged) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->cursorChanged = true;
        s->changedOrLost.notify_all();
    }
    if (newest == nullptr)
        return;
    pw_buffer* giveBack = newest;
    int stride = 0;
    const uint8_t* pixels = UsablePixels(s, newest, stride);
    if (pixels != nullptr) {
        // The first picture is taken whatever the damage says.
        const bool changed = !s->havePicture || CastRegionsDiffer(pixels, stride, s->heldPixels,
                                                                  s->heldStride, s->unseenDamage);
        s->unseenDamage.clear();
        if (changed) {
            std::lock_guard<std::mutex> lock(s->mutex);
            // A viewed picture goes back when the view ends.
            giveBack = s->held != s->viewed ? s->held : nullptr;
            s->held = newest;
            s->heldPixels = pixels;
            s->heldStride = stride;
            s->heldArrived = std::chrono::steady_clock::now();
            s->havePicture = true;
            s->changed = true;
            s->changedOrLost.notify_all();
        }
    }
    if (giveBack != nullptr)
        pw_stream_queue_buffer(s->stream, giveBack);
}

void OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
    if (id == PW_ID_CORE && res == -EPIPE)
        MarkLost(static_cast<PipeWireStream*>(data), "PipeWire closed the connection");
    else if (id == PW_ID_CORE)
        MarkLost(static_cast<PipeWireStream*>(data),
                 std::string("PipeWire error: ") + (message != nullptr ? message : ""));
}

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = OnStateChanged;
    events.param_changed = OnParamChanged;
    events.process = OnProcess;
    events.remove_buffer = OnRemoveBuffer;
    return events;
}();

// A cast the desktop ends takes its node away; the stream itself is not
// told (it waits for a producer that never comes back).
void OnGlobalRemoved(void* data, uint32_t id) {
    auto* s = static_cast<PipeWireStream*>(data);
    if (id != s->nodeId)
        return;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->ended = true;
    }
    MarkLost(s, "the desktop ended the screen cast");
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = OnGlobalRemoved;
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = OnCoreError;
    return events;
}();

// On the loop thread: the buffers whose view ended go back to the stream.
int GiveBackReturned(spa_loop*, bool, uint32_t, const void*, size_t, void* data) {
    auto* s = static_cast<PipeWireStream*>(data);
    std::vector<pw_buffer*> buffers;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        buffers.swap(s->returned);
    }
    for (pw_buffer* buffer : buffers)
        pw_stream_queue_buffer(s->stream, buffer);
    return 0;
}

// Ends the reader's view; true when its buffer is to go back to the stream.
bool EndView(PipeWireStream* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    pw_buffer* buffer = s->viewed;
    if (buffer == nullptr)
        return false;
    s->viewed = nullptr;
    s->viewEnded.notify_all();
    if (buffer == s->held)
        return false;
    s->returned.push_back(buffer);
    return true;
}

void Destroy(PipeWireStream* s) {
    if (s == nullptr)
        return;
    // The buffers go with the stream; none is given back any more.
    EndView(s);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->returned.clear();
    }
    if (s->loop != nullptr)
        pw_thread_loop_stop(s->loop);
    if (s->stream != nullptr)
        pw_stream_destroy(s->stream);
    if (s->registry != nullptr)
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s->registry));
    if (s->core != nullptr)
        pw_core_disconnect(s->core);
    if (s->context != nullptr)
        pw_context_destroy(s->context);
    if (s->loop != nullptr)
        pw_thread_loop_destroy(s->loop);
    delete s;
}

bool Connect(PipeWireStream* s, int remoteFd, uint32_t nodeId, std::string& reason) {
    const int fd = fcntl(remoteFd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        reason = "cannot duplicate the PipeWire fd";
        return false;
    }
    s->core = pw_context_connect_fd(s->context, fd, nullptr, 0);
    if (s->core == nullptr) {
        reason = "cannot connect to the PipeWire remote";
        return false;
    }
    pw_core_add_listener(s->core, &s->coreListener, &kCoreEvents, s);
    s->nodeId = nodeId;
    s->registry = pw_core_get_registry(s->core, PW_VERSION_REGISTRY, 0);
    if (s->registry != nullptr)
        pw_registry_add_listener(s->registry, &s->registryListener, &kRegistryEvents, s);
    s->stream = pw_stream_new(s->core, "vantrel-capture",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s->stream == nullptr) {
        reason = "cannot create a PipeWire stream";
        return false;
    }
    pw_stream_add_listener(s->stream, &s->streamListener, &kStreamEvents, s);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    // The producer paces its pictures by the highest rate agreed on, and
    // the capture thread paces its own (PictureRate.h): the more the desktop
    // may send, the sooner after a change it does, so the highest it offers
    // is asked for. A desktop offers up to its output's refresh rate and
    // copies only what changed; beyond 240 a change waits under 4 ms anyway.
    spa_fraction paceRate{240, 1}, minPace{1, 1}, maxPace{240, 1};
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate),
        SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&paceRate, &minPace, &maxPace)));
    const int result = pw_stream_connect(
        s->stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        &format, 1);
    if (result < 0) {
        reason = "pw_stream_connect failed (" + std::to_string(result) + ")";
        return false;
    }
    return true;
}

}  // namespace

AcquireResult ToAcquireResult(StreamWait wait) {
    AcquireResult result;
    switch (wait) {
        case StreamWait::Picture:
            result.outcome = AcquireOutcome::Acquired;
            result.imageChanged = true;
            break;
        case StreamWait::Cursor:
            result.outcome = AcquireOutcome::Acquired;
            break;
        case StreamWait::Nothing:
            break;
        case StreamWait::Lost:
            result.outcome = AcquireOutcome::Lost;
            break;
    }
    return result;
}

std::unique_ptr<PipeWireStream, void (*)(PipeWireStream*)> OpenPipeWireStream(int remoteFd,
                                                                              uint32_t nodeId,
                                                                              bool cursorMetadata,
                                                                              std::string& reason) {
    pw_init(nullptr, nullptr);
    std::unique_ptr<PipeWireStream, void (*)(PipeWireStream*)> s(new PipeWireStream, Destroy);
    s->cursorMetadata = cursorMetadata;
    s->loop = pw_thread_loop_new("vantrel-cast", nullptr);
    if (s->loop == nullptr) {
        reason = "cannot make a PipeWire loop";
        return {nullptr, Destroy};
    }
    s->context = pw_context_new(pw_thread_loop_get_loop(s->loop), nullptr, 0);
    if (s->context == nullptr || pw_thread_loop_start(s->loop) < 0) {
        reason = "cannot start a PipeWire loop";
        return {nullptr, Destroy};
    }
    pw_thread_loop_lock(s->loop);
    const bool connected = Connect(s.get(), remoteFd, nodeId, reason);
    pw_thread_loop_unlock(s->loop);
    if (!connected)
        return {nullptr, Destroy};
    return s;
}

bool WaitForStreamSize(PipeWireStream* s, int timeoutMs, int& width, int& height,
                       std::string& reason) {
    std::unique_lock<std::mutex> lock(s->mutex);
    s->changedOrLost.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return s->lost || s->width > 0; });
    if (s->lost) {
        reason = s->lostReason;
        return false;
    }
    if (s->width == 0) {
        reason = "no video format was negotiated in time";
        return false;
    }
    width = s->width;
    height = s->height;
    return true;
}

void EndStreamView(PipeWireStream* s) {
    if (EndView(s))
        pw_loop_invoke(pw_thread_loop_get_loop(s->loop), GiveBackReturned, 0, nullptr, 0, false, s);
}

StreamWait WaitForPicture(PipeWireStream* s, int timeoutMs, std::string& reason) {
    EndStreamView(s);
    std::unique_lock<std::mutex> lock(s->mutex);
    s->changedOrLost.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return s->lost || s->changed || s->cursorChanged; });
    if (s->lost) {
        reason = s->lostReason;
        return StreamWait::Lost;
    }
    const bool picture = s->changed, cursor = s->cursorChanged;
    s->changed = s->cursorChanged = false;
    if (picture)
        return StreamWait::Picture;
    return cursor ? StreamWait::Cursor : StreamWait::Nothing;
}

bool CopyStreamCursor(PipeWireStream* s, CastCursor& cursor) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->cursor.known)
        return false;
    cursor = s->cursor;
    return true;
}

bool CopyStreamPicture(PipeWireStream* s, uint8_t* destination) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->havePicture)
        return false;
    CopyCastRegion(s->heldPixels, s->heldStride, s->format, PixelRegion{0, 0, s->width, s->height},
                   destination, s->width);
    return true;
}

const uint8_t* ViewStreamPicture(PipeWireStream* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    const bool packedBgr = s->format == CastPixelFormat::BGRx || s->format == CastPixelFormat::BGRA;
    if (!s->havePicture || !packedBgr || s->heldStride != s->width * 4)
        return nullptr;
    s->viewed = s->held;
    return s->heldPixels;
}

bool StreamEnded(PipeWireStream* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->ended;
}

std::chrono::steady_clock::time_point StreamPictureArrived(PipeWireStream* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->heldArrived;
}
