// SPDX-License-Identifier: GPL-3.0-or-later
// The cursor of a screen cast through a real PipeWire stream: a producer
// made here (on the PipeWire of scripts/wayland-run.sh) sends pictures and
// metadata-only buffers with cursor metadata, as a desktop does in its
// metadata cursor mode, to the consumer the Wayland capture source uses;
// and the same picture over and over, as a desktop at times does.
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "WaylandTestSupport.h"
#include "capture/PipeWireStream.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 64, kHeight = 48;
constexpr int kCursorSide = 4;
constexpr int kMetaSize =
    int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + kCursorSide * kCursorSide * 4;

// What the producer's next buffer carries.
struct NextBuffer {
    bool picture = true;    // else metadata only (chunk size 0)
    uint32_t shade = 0;     // the picture's BGRx value
    uint32_t cursorId = 1;  // 0: no news of the cursor
    int x = 0, y = 0;
    bool image = false;  // a new cursor image (opaque red) with hot spot 1,2
    int dot = -1;        // a pixel (index) of its own value, dotShade
    uint32_t dotShade = 0;
};

// A driving video source with cursor metadata.
struct Producer {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::mutex mutex;
    NextBuffer next;
    int sent = 0;  // buffers queued since Send was last called
    // The most pictures a second offered (a range from 1, this its
    // default); set before Start.
    uint32_t mostRate = 30;
    uint32_t agreedRate = 0;  // the most a second agreed on, under mutex

    bool Start();
    uint32_t Node();
    // Every buffer from now on carries buffer; true once one was queued.
    bool Send(const NextBuffer& buffer);
    // One more cycle: a queued buffer reaches the consumer at the latest then.
    void Trigger();
    ~Producer();
};

void Fill(spa_buffer* buffer, const NextBuffer& next) {
    spa_data& plane = buffer->datas[0];
    if (next.picture && plane.data != nullptr) {
        auto* pixels = static_cast<uint32_t*>(plane.data);
        for (int i = 0; i < kWidth * kHeight; ++i)
            pixels[i] = next.shade;
        if (next.dot >= 0)
            pixels[next.dot] = next.dotShade;
        plane.chunk->offset = 0;
        plane.chunk->stride = kWidth * 4;
        plane.chunk->size = kWidth * kHeight * 4;
    } else {
        plane.chunk->size = 0;
    }
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (cursor == nullptr)
        return;
    cursor->id = next.cursorId;
    cursor->position = {next.x, next.y};
    cursor->bitmap_offset = 0;
    if (!next.image)
        return;
    cursor->hotspot = {1, 2};
    cursor->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
    bitmap->size = {kCursorSide, kCursorSide};
    bitmap->stride = kCursorSide * 4;
    bitmap->offset = sizeof(spa_meta_bitmap);
    auto* rgba = SPA_PTROFF(bitmap, bitmap->offset, uint8_t);
    for (int i = 0; i < kCursorSide * kCursorSide; ++i) {
        const uint8_t red[4] = {255, 0, 0, 255};
        std::memcpy(rgba + i * 4, red, 4);
    }
}

void OnProcess(void* data) {
    auto* p = static_cast<Producer*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
    if (b == nullptr)
        return;
    std::lock_guard<std::mutex> lock(p->mutex);
    Fill(b->buffer, p->next);
    pw_stream_queue_buffer(p->stream, b);
    ++p->sent;
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* p = static_cast<Producer*>(data);
    if (param == nullptr || id != SPA_PARAM_Format)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) >= 0 && info.max_framerate.denom != 0) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->agreedRate = info.max_framerate.num / info.max_framerate.denom;
    }
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(kWidth * kHeight * 4), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(kWidth * 4), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kMetaSize)));
    pw_stream_update_params(p->stream, params, 2);
}

const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = OnProcess;
    events.param_changed = OnParamChanged;
    return events;
}();

bool Producer::Start() {
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("test-cursor-source", nullptr);
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (pw_thread_loop_start(loop) < 0)
        return false;
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    if (core != nullptr) {
        stream = pw_stream_new(core, "test-cursor-source",
                               pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    }
    int result = -1;
    if (stream != nullptr) {
        pw_stream_add_listener(stream, &listener, &kEvents, this);
        uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        spa_rectangle size{kWidth, kHeight};
        spa_fraction rate{0, 1}, pace{mostRate, 1}, minPace{1, 1};
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&pace, &minPace, &pace)));
        result = pw_stream_connect(
            stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
            &format, 1);
    }
    pw_thread_loop_unlock(loop);
    return result >= 0;
}

uint32_t Producer::Node() {
    uint32_t node = PW_ID_ANY;
    WaitFor([&] {
        pw_thread_loop_lock(loop);
        node = pw_stream_get_node_id(stream);
        pw_thread_loop_unlock(loop);
        return node != PW_ID_ANY;
    });
    return node;
}

bool Producer::Send(const NextBuffer& buffer) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        next = buffer;
        sent = 0;
    }
    return WaitFor([&] {
        Trigger();
        std::this_thread::sleep_for(10ms);
        std::lock_guard<std::mutex> lock(mutex);
        return sent > 0;
    });
}

void Producer::Trigger() {
    pw_thread_loop_lock(loop);
    pw_stream_trigger_process(stream);
    pw_thread_loop_unlock(loop);
}

Producer::~Producer() {
    if (loop != nullptr)
        pw_thread_loop_stop(loop);
    if (stream != nullptr)
        pw_stream_destroy(stream);
    if (core != nullptr)
        pw_core_disconnect(core);
    if (context != nullptr)
        pw_context_destroy(context);
    if (loop != nullptr)
        pw_thread_loop_destroy(loop);
}

// Waits until the stream's outcome is want, the producer sending on. A
// buffer can arrive one cycle late, so one of the content before may come
// first: pictures of it are passed over.
bool WaitUntil(PipeWireStream* stream, Producer& producer, StreamWait want) {
    std::string reason;
    return WaitFor([&] {
        producer.Trigger();
        return WaitForPicture(stream, 33, reason) == want;
    });
}

using StreamHandle = std::unique_ptr<PipeWireStream, void (*)(PipeWireStream*)>;

// Our consumer on a started producer's node, its format agreed; null (with
// a test failure) otherwise.
StreamHandle ConsumeFrom(Producer& producer, bool cursorMetadata) {
    const uint32_t node = producer.Node();
    const int fd = node != PW_ID_ANY ? ConnectToPipeWire() : -1;
    std::string reason = "no producer node or no PipeWire";
    StreamHandle stream = fd >= 0 ? OpenPipeWireStream(fd, node, cursorMetadata, reason)
                                  : StreamHandle{nullptr, nullptr};
    if (fd >= 0)
        close(fd);
    int width = 0, height = 0;
    if (!stream || !WaitForStreamSize(stream.get(), 10000, width, height, reason) ||
        width != kWidth) {
        ADD_FAILURE() << reason;
        return {nullptr, nullptr};
    }
    return stream;
}

// Buffers sent before the link is made go nowhere: sends until one came.
bool SendFirst(Producer& producer, PipeWireStream* stream, const NextBuffer& buffer) {
    std::string reason;
    return WaitFor([&] {
        return producer.Send(buffer) && WaitForPicture(stream, 200, reason) == StreamWait::Picture;
    });
}

TEST(CastCursorStream, PicturesAndCursorOnlyBuffers) {
    Producer producer;
    ASSERT_TRUE(producer.Start());
    StreamHandle stream = ConsumeFrom(producer, true);
    ASSERT_TRUE(stream);
    std::string reason;

    // A picture, with the cursor and its image.
    NextBuffer first;
    first.shade = 0x00336699;
    first.x = 10;
    first.y = 12;
    first.image = true;
    ASSERT_TRUE(SendFirst(producer, stream.get(), first));
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(CopyStreamPicture(stream.get(), picture.data()));
    EXPECT_EQ(picture[0], 0x99);
    EXPECT_EQ(picture[1], 0x66);
    EXPECT_EQ(picture[2], 0x33);
    CastCursor cursor;
    ASSERT_TRUE(CopyStreamCursor(stream.get(), cursor));
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.x, 10);
    EXPECT_EQ(cursor.y, 12);
    EXPECT_EQ(cursor.xHotspot, 1);
    EXPECT_EQ(cursor.yHotspot, 2);
    ASSERT_EQ(cursor.pixels.size(), size_t(kCursorSide * kCursorSide));
    EXPECT_EQ(cursor.pixels[0], 0xFFFF0000u);

    // The pointer alone moved: a buffer with metadata only. Copies of the
    // picture still on their way are let in first, so that none arrives
    // together with it and makes the outcome a picture.
    ASSERT_TRUE(
        WaitFor([&] { return WaitForPicture(stream.get(), 100, reason) == StreamWait::Nothing; }));
    NextBuffer moved;
    moved.picture = false;
    moved.x = 30;
    moved.y = 20;
    ASSERT_TRUE(producer.Send(moved));
    ASSERT_TRUE(WaitUntil(stream.get(), producer, StreamWait::Cursor));
    ASSERT_TRUE(CopyStreamCursor(stream.get(), cursor));
    EXPECT_EQ(cursor.x, 30);
    EXPECT_EQ(cursor.y, 20);
    EXPECT_EQ(cursor.width, kCursorSide) << "the image stays until a new one comes";
    ASSERT_TRUE(CopyStreamPicture(stream.get(), picture.data())) << "the picture stays too";
    EXPECT_EQ(picture[0], 0x99);

    // The same place again and again, metadata only: nothing new at all.
    ASSERT_TRUE(producer.Send(moved));
    for (int i = 0; i < 10; ++i) {
        producer.Trigger();
        EXPECT_EQ(WaitForPicture(stream.get(), 33, reason), StreamWait::Nothing) << i;
    }

    // A new picture that says nothing of the cursor.
    NextBuffer second;
    second.shade = 0x00102030;
    second.cursorId = 0;
    second.x = 1;
    ASSERT_TRUE(producer.Send(second));
    ASSERT_TRUE(WaitUntil(stream.get(), producer, StreamWait::Picture));
    ASSERT_TRUE(CopyStreamCursor(stream.get(), cursor));
    EXPECT_EQ(cursor.x, 30);
    ASSERT_TRUE(CopyStreamPicture(stream.get(), picture.data()));
    EXPECT_EQ(picture[0], 0x30);
}

// A desktop may hand over its unchanged output again and again at its own
// rate: that is no new picture (the capture thread would encode and send
// each), while any change of colour, the last pixel's too, is one at once.
TEST(CastCursorStream, UnchangedPicturesAreNothingNew) {
    Producer producer;
    ASSERT_TRUE(producer.Start());
    StreamHandle stream = ConsumeFrom(producer, false);
    ASSERT_TRUE(stream);
    std::string reason;
    NextBuffer still;
    still.shade = 0x00336699;
    ASSERT_TRUE(SendFirst(producer, stream.get(), still));
    struct Step {
        const char* what;
        uint32_t shade;
        int dot;
        uint32_t dotShade;
        StreamWait outcome;
    };
    const Step steps[] = {
        {"the same picture", 0x00336699, -1, 0, StreamWait::Nothing},
        {"the last pixel's blue", 0x00336699, kWidth * kHeight - 1, 0x0033669A,
         StreamWait::Picture},
        {"that picture again", 0x00336699, kWidth * kHeight - 1, 0x0033669A, StreamWait::Nothing},
        {"only the unused fourth bytes", 0xFF336699, kWidth * kHeight - 1, 0xFF33669A,
         StreamWait::Nothing},
        {"a new colour", 0x00102030, -1, 0, StreamWait::Picture},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        NextBuffer next;
        next.shade = step.shade;
        next.dot = step.dot;
        next.dotShade = step.dotShade;
        ASSERT_TRUE(producer.Send(next));
        if (step.outcome == StreamWait::Picture) {
            ASSERT_TRUE(WaitUntil(stream.get(), producer, StreamWait::Picture));
        }
        // Then the producer hands it over 20 times more: nothing new.
        for (int i = 0; i < 20; ++i) {
            producer.Trigger();
            EXPECT_EQ(WaitForPicture(stream.get(), 33, reason), StreamWait::Nothing) << i;
        }
    }
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    ASSERT_TRUE(CopyStreamPicture(stream.get(), picture.data()));
    EXPECT_EQ(picture[0], 0x30);
}

// The desktop paces its pictures by the rate agreed on; the capture thread
// paces its own, so a change is to wait no longer than the desktop's own
// frame clock makes it: the highest rate the desktop offers is asked for.
TEST(CastCursorStream, AgreesOnTheHighestRateOffered) {
    struct Offer {
        uint32_t most, agreed;
    };
    // Desktops offer a range from 1 to their most, that most as its default.
    const Offer offers[] = {{30, 30}, {60, 60}, {120, 120}, {144, 144}, {240, 240}, {360, 240}};
    for (const Offer& offer : offers) {
        SCOPED_TRACE("1 to " + std::to_string(offer.most) + " a second");
        Producer producer;
        producer.mostRate = offer.most;
        ASSERT_TRUE(producer.Start());
        StreamHandle stream = ConsumeFrom(producer, false);
        ASSERT_TRUE(stream);
        uint32_t agreed = 0;
        WaitFor([&] {
            std::lock_guard<std::mutex> lock(producer.mutex);
            agreed = producer.agreedRate;
            return agreed != 0;
        });
        EXPECT_EQ(agreed, offer.agreed);
    }
}

bool AllPixelsAre(const uint8_t* picture, uint32_t shade) {
    for (int i = 0; i < kWidth * kHeight; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, picture + i * 4, 4);
        if ((pixel & 0xFFFFFF) != shade)
            return false;
    }
    return true;
}

// A picture read in place is the stream's buffer: it must not go back to
// the producer (which would paint the next picture into it) or be taken
// away while it is read, until the reader waits again.
TEST(CastCursorStream, ViewedPictureStaysUntilTheNextWait) {
    auto producer = std::make_unique<Producer>();
    ASSERT_TRUE(producer->Start());
    StreamHandle stream = ConsumeFrom(*producer, false);
    ASSERT_TRUE(stream);
    std::string reason;
    NextBuffer first;
    first.shade = 0x336699;
    ASSERT_TRUE(SendFirst(*producer, stream.get(), first));
    const uint8_t* viewed = ViewStreamPicture(stream.get());
    ASSERT_NE(viewed, nullptr);
    ASSERT_TRUE(AllPixelsAre(viewed, first.shade));

    // Newer pictures arrive and every free buffer is painted many times over.
    NextBuffer second;
    second.shade = 0x102030;
    ASSERT_TRUE(producer->Send(second));
    for (int i = 0; i < 20; ++i)
        producer->Trigger();
    ASSERT_TRUE(producer->Send(second));
    EXPECT_TRUE(AllPixelsAre(viewed, first.shade));

    // The next wait ends the view; the newest picture is the one seen.
    ASSERT_TRUE(WaitUntil(stream.get(), *producer, StreamWait::Picture));
    viewed = ViewStreamPicture(stream.get());
    ASSERT_NE(viewed, nullptr);
    EXPECT_TRUE(AllPixelsAre(viewed, second.shade));

    // The producer goes, and its buffers with it, but not the one being read.
    producer.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(AllPixelsAre(viewed, second.shade));
    EXPECT_TRUE(
        WaitFor([&] { return WaitForPicture(stream.get(), 100, reason) == StreamWait::Lost; }));
}

}  // namespace
