#include "codec/DecodeThread.h"

#include <chrono>
#include <thread>

#include "codec/H264Decoder.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"

namespace {

struct DecodeThreadState {
    H264Decoder decoder;
    bool decoderReady = false;
    int32_t streamWidth = 0;
    int32_t streamHeight = 0;
    int32_t imagesShown = 0;
};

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
    return true;
}

void HandlePacket(DecodeThreadState& s, const VideoPacket& packet, bool last) {
    if (!Viewing())
        return;
    if (!ReadyForPacket(s, packet))
        return;
    BgraImage image;
    bool produced = false;
    if (!s.decoder.Decode(packet.data.data(), static_cast<uint32_t>(packet.data.size()),
                          s.streamWidth, s.streamHeight, last, image, produced)) {
        s.decoderReady = false;
        // A keyframe already queued restarts the stream; asking for another
        // would only make the viewer wait for it.
        if (DropQueueUntilKeyframe()) {
            LogPrintf(
                "Decode thread: decode failed -> reset decoder and resume at queued keyframe");
            return;
        }
        LogPrintf("Decode thread: decode failed -> reset decoder and ask for keyframe");
        SendFrame(MessageType::KeyframeRequest);
        return;
    }
    if (!produced || !Viewing())
        return;
    PublishDisplayFrame(std::move(image), packet.width, packet.height);
    ++s.imagesShown;
    if (s.imagesShown <= 3)
        LogPrintf("Decode thread: first image #%d shown (%dx%d)", s.imagesShown, packet.width,
                  packet.height);
    PostToMainWindow(WM_APP_FRAME_READY);
}

}  // namespace

void DecodeThread() {
    DecodeThreadState s;
    while (clientState.running) {
        std::shared_ptr<const VideoPacket> packet;
        bool last = false;
        PacketWait wait = WaitForVideoPacket(packet, last);
        if (wait == PacketWait::Stopped)
            break;
        if (wait == PacketWait::Empty)
            continue;
        HandlePacket(s, *packet, last);
    }
    s.decoder.Close();
}
