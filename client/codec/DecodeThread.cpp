// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/DecodeThread.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "codec/BitstreamCheck.h"
#include "codec/H264Decoder.h"
#include "codec/ImagePool.h"
#include "codec/MediaTransform.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"

namespace {

// A decoder that takes access units for this long without giving a picture
// is taken as stuck (one that hides its errors may never report one). A few
// units of delay are normal, so a sparse stream (a still desktop sends a
// unit only when something moves) needs this many units as well.
constexpr int64_t kSilenceNs = 1000000000;
constexpr int kSilentUnits = 10;

struct DecodeThreadState {
    H264Decoder decoder;
    bool decoderReady = false;
    int32_t streamWidth = 0;
    int32_t streamHeight = 0;
    int32_t imagesShown = 0;
    std::shared_ptr<ImagePool> images = std::make_shared<ImagePool>();
    BitstreamCheck bitstream;
    int64_t silentSince = 0;  // the first unit decoded without a picture since the last one
    int silentUnits = 0;
};

// The decoded time is taken after the conversion, so the conversion's share is subtracted.
// Example: decoded 100 with convertNs 30 logs decoded=70 and converted=100.
void LogStamps(const VideoPacket& packet, int64_t taken, int64_t decoded, int64_t convertNs,
               int64_t published) {
    LogDebug(
        "Decode thread: stamps bytes=%llu received=%lld taken=%lld decoded=%lld converted=%lld "
        "published=%lld",
        static_cast<unsigned long long>(packet.data.size()),
        static_cast<long long>(packet.receivedNs), static_cast<long long>(taken),
        static_cast<long long>(decoded - convertNs), static_cast<long long>(decoded),
        static_cast<long long>(published));
}

bool Viewing() {
    return clientState.role == ShareRole::Viewing;
}

// Opens the decoder on a keyframe when it is not ready or the size changed.
// False: the packet is dropped.
bool ReadyForPacket(DecodeThreadState& s, const VideoPacket& packet) {
    if (s.decoderReady && packet.width == s.streamWidth && packet.height == s.streamHeight)
        return true;
    if (!packet.keyframe)
        return false;
    s.decoder.Close();
    s.decoderReady = s.decoder.Open();
    s.streamWidth = packet.width;
    s.streamHeight = packet.height;
    if (!s.decoderReady) {
        // No keyframe request: the next keyframe tries again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return false;
    }
    s.bitstream.Reset();
    s.silentUnits = 0;
    return true;
}

// The decoder is no longer trusted: it is reopened at the next keyframe,
// one already queued or the one asked for here.
void RestartAtKeyframe(DecodeThreadState& s, const char* why) {
    s.decoderReady = false;
    // A keyframe already queued restarts the stream; asking for another
    // would only make the viewer wait for it.
    if (DropQueueUntilKeyframe()) {
        LogPrintf("Decode thread: %s -> reset decoder and resume at queued keyframe", why);
        return;
    }
    LogPrintf("Decode thread: %s -> reset decoder and ask for keyframe", why);
    SendFrame(MessageType::KeyframeRequest);
}

// A unit that shows the stream lost something: a concealing decoder would
// take it without complaint and show a broken or frozen picture.
bool BrokenStream(DecodeThreadState& s, const VideoPacket& packet) {
    BreakFound found = CheckAccessUnit(s.bitstream, packet.data.data(), packet.data.size());
    char why[96];
    switch (found.kind) {
        case StreamBreak::None:
            return false;
        case StreamBreak::FrameNumGap:
            std::snprintf(why, sizeof(why), "frame_num gap (got %d, expected %d)", found.got,
                          found.expected);
            break;
        case StreamBreak::MissingParameterSet:
            std::snprintf(why, sizeof(why), "slice names missing parameter set %d", found.got);
            break;
    }
    RestartAtKeyframe(s, why);
    return true;
}

// Counts the units decoded without a picture coming out; true when that
// has lasted too long.
bool DecoderSilent(DecodeThreadState& s, bool pictureOut) {
    if (pictureOut) {
        s.silentUnits = 0;
        return false;
    }
    const int64_t now = MonotonicNs();
    if (s.silentUnits++ == 0)
        s.silentSince = now;
    if (s.silentUnits < kSilentUnits || now - s.silentSince < kSilenceNs)
        return false;
    char why[96];
    std::snprintf(why, sizeof(why), "no picture for %lld ms over %d units",
                  static_cast<long long>((now - s.silentSince) / 1000000), s.silentUnits);
    RestartAtKeyframe(s, why);
    return true;
}

void HandlePacket(DecodeThreadState& s, const VideoPacket& packet, bool last) {
    const int64_t taken = MonotonicNs();
    if (!Viewing())
        return;
    if (!ReadyForPacket(s, packet) || BrokenStream(s, packet))
        return;
    // Only the picture that will be shown is converted, into a kept buffer.
    BgraImage image;
    if (last)
        image = TakePoolImage(s.images, static_cast<size_t>(s.streamWidth) * s.streamHeight * 4);
    bool produced = false;
    const uint64_t picturesBefore = s.decoder.picturesOut;
    if (!s.decoder.Decode(packet.data.data(), static_cast<uint32_t>(packet.data.size()),
                          s.streamWidth, s.streamHeight, last, image, produced)) {
        RestartAtKeyframe(s, "decode failed");
        return;
    }
    if (DecoderSilent(s, s.decoder.picturesOut != picturesBefore))
        return;
    const int64_t decoded = MonotonicNs();
    if (!produced || !Viewing())
        return;
    PublishDisplayFrame(std::move(image), packet.width, packet.height);
    const int64_t published = MonotonicNs();
    ++s.imagesShown;
    if (s.imagesShown <= 3)
        LogPrintf("Decode thread: first image #%d shown (%dx%d)", s.imagesShown, packet.width,
                  packet.height);
    PostToMainWindow(WM_APP_FRAME_READY);
    if (LogDebugEnabled())
        LogStamps(packet, taken, decoded, s.decoder.convertNs, published);
}

void DecodeLoop() {
    DecodeThreadState s;
    while (clientState.running) {
        std::shared_ptr<const VideoPacket> packet;
        bool last = false;
        PacketWait wait = WaitForVideoPacket(packet, last);
        if (wait == PacketWait::Stopped)
            break;
        // Goes back to the loop condition, so a quiet stream still notices that the client is
        // stopping.
        if (wait == PacketWait::Empty)
            continue;
        HandlePacket(s, *packet, last);
    }
    s.decoder.Close();
}

}  // namespace

// The decoder's transform lives and goes inside the thread's apartment.
void DecodeThread() {
    // The result is kept because LeaveMediaThread needs it to undo the right thing. DecodeLoop's
    // state, decoder included, is destroyed before that call.
    const bool apartment = EnterMediaThread();
    DecodeLoop();
    LeaveMediaThread(apartment);
}
