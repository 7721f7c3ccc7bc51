// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClientState.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/ClassTeacher.h"
#include "core/PresenterState.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"
#include "net/Sockets.h"
#include "protocol/FrameIO.h"

// Holds the process's shared record and the operations through which its threads meet on it.
// Messages to the server pass through SendFrame, which sendMutex keeps whole and off a closed
// descriptor; socketMutex separately orders shutdown against close, so closing the window never
// waits for a send. Video flows from PushVideoPacket through a queue gated on keyframes to
// WaitForVideoPacket, and finished images go from PublishDisplayFrame to TakeDisplayFrame. A
// socket must be published before SendFrame can succeed, and running must be false before
// WakeDecodeQueue is called.
ClientState clientState;

namespace {

std::atomic<PostFunction> postFunction{nullptr};

}  // namespace

void ResetClientStateForTesting() {
    ClearPresenter();
    ClientState& s = clientState;
    s.mainWindow = nullptr;
    s.shareButton = s.changeMonitorButton = s.stopShareButton = s.viewCodeButton = nullptr;
    s.teacherLoginButton = s.teacherStopButton = s.teacherPresentButton = nullptr;
    s.teacherForceButton = s.teacherReleaseButton = nullptr;
    ResetClassView();
    s.serverSocket = -1;
    s.serverChannel = nullptr;
    s.handshakeSocket = -1;
    s.lab = ClientLab{};
    s.labStatus = LabStatus::None;
    s.connected = false;
    // Left false, WaitForVideoPacket would answer Stopped at once in the next test.
    s.running = true;
    s.role = ShareRole::Idle;
    s.selectedMonitor = 0;
    s.shareGeneration = 0;
    s.keyframeRequested = false;
    s.shareRequestPending = false;
    s.shareLostWithConnection = false;
    s.mediaPlatformMissing = false;
    ClearDisplayFrame();
    ResetDecodeQueue();
    SetServerLabel("");
    SetViewCode("");
    s.fullScreen = false;
    s.fullScreenByRule = false;
}

void InstallPostFunction(PostFunction post) {
    postFunction = post;
}

void PostToMainWindow(int message) {
    // Read once, so that the null test and the call see the same pointer even if the window
    // removes its poster in between.
    PostFunction post = postFunction;
    if (post != nullptr)
        post(message);
}

namespace {

// A short first part (the video header) travels in the header's buffer, so
// a picture leaves in one gathering send (one TLS record in a locked lab).
constexpr uint32_t kJoinedPartBytes = 64;

}  // namespace

bool SendFrame(MessageType type, const void* part1, uint32_t length1, const void* part2,
               uint32_t length2) {
    // A null part counts as empty whatever its length says; the header's total and the copy below
    // rely on it.
    if (part1 == nullptr)
        length1 = 0;
    if (part2 == nullptr)
        length2 = 0;
    // Held for the whole message, so that two threads' frames cannot mix on the stream.
    std::lock_guard<std::mutex> lock(clientState.sendMutex);
    int fd = clientState.serverSocket;
    if (fd < 0 || !clientState.connected)
        return false;
    Link link(fd, clientState.serverChannel);
    uint8_t start[kFrameHeaderSize + kJoinedPartBytes];
    PackFrameHeader(FrameHeader{kFrameMagic, static_cast<uint8_t>(type), length1 + length2}, start);
    ByteRange ranges[3] = {{start, kFrameHeaderSize}, {part1, length1}, {part2, length2}};
    // With length1 = 20 and length2 = 5000 the ranges become header + 20, 5000 and 0 bytes, sent
    // in one call. With length1 = 100 nothing moves: header and part1 go first, then part2 by the
    // last line. An empty part1 also takes this branch, which moves part2 up behind the header.
    if (length1 <= kJoinedPartBytes) {
        if (length1 != 0)
            std::memcpy(start + kFrameHeaderSize, part1, length1);
        ranges[0].length += length1;
        ranges[1] = ranges[2];
        ranges[2] = {nullptr, 0};
    }
    // At most two ranges a send: the header (with a short first part) and
    // the next part, then a long second part on its own.
    if (!SendAllRanges(link, ranges, ranges[1].length != 0 ? 2 : 1))
        return false;
    return ranges[2].length == 0 || SendAllRanges(link, &ranges[2], 1);
}

bool RequestShare() {
    // Marked before sending: the answer may arrive before SendFrame returns.
    clientState.shareRequestPending = true;
    if (SendFrame(MessageType::ShareRequest))
        return true;
    // Withdrawn, or a later ShareGranted would pass for the answer to a request that never went
    // out.
    clientState.shareRequestPending = false;
    return false;
}

void PublishServerSocket(int fd, SecureChannel* channel) {
    std::lock_guard<std::mutex> lock(clientState.sendMutex);
    clientState.serverSocket = fd;
    clientState.serverChannel = channel;
    // Set last, so that a thread reading connected without the mutex finds the descriptor already
    // in place.
    clientState.connected = true;
}

void CloseServerSocket() {
    int fd = clientState.serverSocket;
    // Cleared before sendMutex is taken: a sender stuck on a stalled server may hold that mutex
    // until the shutdown below frees it, and new sends should fail meanwhile.
    clientState.connected = false;
    if (fd < 0)
        return;
    // Only this thread closes the descriptor, so it is still ours here.
    ShutdownSocket(fd);
    SecureChannel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(clientState.sendMutex);
        clientState.serverSocket = -1;
        channel = clientState.serverChannel.exchange(nullptr);
    }
    // Waits for a ShutdownServerSocket that has already read this descriptor; one that comes later
    // reads -1 and leaves it alone.
    std::lock_guard<std::mutex> lock(clientState.socketMutex);
    // Ended while the descriptor is still this connection's: the channel's
    // last words must not reach a reused descriptor.
    if (channel != nullptr)
        SecureChannelDeleter{}(channel);
    CloseSocket(fd);
}

void ShutdownServerSocket() {
    std::lock_guard<std::mutex> lock(clientState.socketMutex);
    // Both are read under the lock; a value read earlier could name a descriptor closed since.
    for (int fd : {clientState.serverSocket.load(), clientState.handshakeSocket.load()}) {
        if (fd >= 0)
            ShutdownSocket(fd);
    }
}

void SetHandshakeSocket(int fd) {
    std::lock_guard<std::mutex> lock(clientState.socketMutex);
    clientState.handshakeSocket = fd;
}

void PushVideoPacket(std::shared_ptr<const VideoPacket> packet) {
    DecodeQueue& q = clientState.decodeQueue;
    std::unique_lock<std::mutex> lock(q.mutex);
    if (q.awaitingKeyframe) {
        // A picture that is not a keyframe builds on earlier ones the decoder does not have, so it
        // is dropped until a keyframe opens the gate.
        if (!packet->keyframe)
            return;
        q.awaitingKeyframe = false;
        q.packets.clear();
    }
    q.packets.push_back(std::move(packet));
    if (q.packets.size() > kDecodeQueueLimit) {
        // Dropping only some packets would leave the later ones without the pictures they build
        // on, so the whole queue goes, the new packet included.
        q.packets.clear();
        q.awaitingKeyframe = true;
        // Released before SendFrame, which may block on the network; the decode thread must not
        // wait for that.
        lock.unlock();
        q.ready.notify_one();
        SendFrame(MessageType::KeyframeRequest);
        return;
    }
    lock.unlock();
    q.ready.notify_one();
}

void ResetDecodeQueue() {
    DecodeQueue& q = clientState.decodeQueue;
    std::lock_guard<std::mutex> lock(q.mutex);
    q.packets.clear();
    q.awaitingKeyframe = true;
}

bool DropQueueUntilKeyframe() {
    DecodeQueue& q = clientState.decodeQueue;
    std::lock_guard<std::mutex> lock(q.mutex);
    auto keyframe = std::find_if(q.packets.begin(), q.packets.end(),
                                 [](const auto& packet) { return packet->keyframe; });
    // For delta, delta, keyframe, delta the first two go and two stay. Without a keyframe the
    // search ends at end(), so this empties the queue.
    q.packets.erase(q.packets.begin(), keyframe);
    if (!q.packets.empty())
        return true;
    q.awaitingKeyframe = true;
    return false;
}

PacketWait WaitForVideoPacket(std::shared_ptr<const VideoPacket>& packet, bool& last) {
    DecodeQueue& q = clientState.decodeQueue;
    std::unique_lock<std::mutex> lock(q.mutex);
    // The condition is tested before waiting too, so a packet already queued is returned without
    // delay.
    q.ready.wait_for(lock, std::chrono::milliseconds(200),
                     [&] { return !q.packets.empty() || !clientState.running; });
    // Tested before the queue, so at shutdown packets still queued are not handed out.
    if (!clientState.running)
        return PacketWait::Stopped;
    if (q.packets.empty())
        return PacketWait::Empty;
    packet = std::move(q.packets.front());
    q.packets.pop_front();
    last = q.packets.empty();
    return PacketWait::Packet;
}

void WakeDecodeQueue() {
    DecodeQueue& q = clientState.decodeQueue;
    // Taking the mutex once orders the caller's store to running before the
    // waiter's predicate check, so the wake-up cannot be lost.
    { std::lock_guard<std::mutex> lock(q.mutex); }
    q.ready.notify_all();
}

void PublishDisplayFrame(ImagePixels pixels, int32_t width, int32_t height) {
    DisplayFrame& f = clientState.displayFrame;
    std::lock_guard<std::mutex> lock(f.mutex);
    // Only pointers change hands under the lock, so freeing a large old image does not hold up
    // painting.
    f.pixels.swap(pixels);
    f.width = width;
    f.height = height;
    // the previous image is released after the unlock, with `pixels`
}

void ClearDisplayFrame() {
    PublishDisplayFrame(nullptr, 0, 0);
}

bool TakeDisplayFrame(ImagePixels& pixels, int32_t& width, int32_t& height) {
    DisplayFrame& f = clientState.displayFrame;
    std::lock_guard<std::mutex> lock(f.mutex);
    // On false the caller's three variables are left unchanged.
    if (f.pixels == nullptr || f.width < 1 || f.height < 1)
        return false;
    pixels = f.pixels;
    width = f.width;
    height = f.height;
    return true;
}

std::string CopyServerLabel() {
    // The returned copy is made before the lock is released, so a concurrent SetServerLabel cannot
    // change it.
    std::lock_guard<std::mutex> lock(clientState.serverLabelMutex);
    return clientState.serverLabel;
}

void SetServerLabel(const std::string& label) {
    std::lock_guard<std::mutex> lock(clientState.serverLabelMutex);
    clientState.serverLabel = label;
}

std::string CopyViewCode() {
    std::lock_guard<std::mutex> lock(clientState.viewCodeMutex);
    return clientState.viewCode;
}

void SetViewCode(const std::string& code) {
    std::lock_guard<std::mutex> lock(clientState.viewCodeMutex);
    clientState.viewCode = code;
}
