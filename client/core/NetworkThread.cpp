// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/NetworkThread.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/PresenterState.h"
#include "core/ServerAddress.h"
#include "core/TcpConnect.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"
#include "net/Sockets.h"

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kPauseSlice = std::chrono::milliseconds(20);

// The pause between attempts ends early once running is cleared, so closing
// the window never waits a needless second.
void PauseBeforeRetry() {
    auto until = std::chrono::steady_clock::now() + kRetryPause;
    while (clientState.running) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kPauseSlice));
    }
}

void QueueVideo(const std::vector<uint8_t>& payload) {
    if (payload.size() <= kVideoHeaderSize)
        return;
    if (clientState.role != ShareRole::Viewing)
        return;
    VideoHeader header = UnpackVideoHeader(payload.data());
    auto packet = std::make_shared<VideoPacket>();
    packet->receivedNs = MonotonicNs();
    packet->keyframe = (header.flags & 1) != 0;
    packet->width = header.width;
    packet->height = header.height;
    packet->data.assign(payload.begin() + kVideoHeaderSize, payload.end());
    PushVideoPacket(std::move(packet));
}

void TakePresenterInfo(const std::vector<uint8_t>& payload) {
    PresenterNames presenter;
    bool present = false;
    if (!UnpackPresenterInfo(payload.data(), payload.size(), presenter, present))
        return;
    SetPresenter(presenter, present);
    LogPrintf("Network: presenter %s", present ? "named" : "none");
    PostToMainWindow(WM_APP_STATE_CHANGED);
}

void ReceiveUntilDisconnected(int fd) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (clientState.running && clientState.connected) {
        if (!ReadFrame(fd, type, payload))
            return;
        HandleServerMessage(type, payload);
        payload = {};
    }
}

void Disconnect() {
    LogPrintf("Network: disconnected");
    CloseServerSocket();
    ClearPresenter();
    if (clientState.role == ShareRole::Sharing && clientState.running)
        clientState.shareLostWithConnection = true;
    clientState.role = ShareRole::Idle;
    ResetDecodeQueue();
    ClearDisplayFrame();
    PostToMainWindow(WM_APP_STATE_CHANGED);
}

// One cycle after resolution: connect, talk until the connection ends, pause.
void ConnectAndServe(const ServerAddress& server) {
    int fd = CreateTcpSocket();
    if (fd < 0) {
        PauseBeforeRetry();
        return;
    }
    SetServerLabel(ServerLabelText(server));
    if (!ConnectWithTimeout(fd, server.address, kTcpPort, kConnectTimeout)) {
        CloseSocket(fd);
        PostToMainWindow(WM_APP_STATE_CHANGED);
        PauseBeforeRetry();
        return;
    }
    if (!clientState.running) {
        CloseSocket(fd);
        return;
    }
    // A request made on an earlier connection is never answered on this one.
    clientState.shareRequestPending = false;
    PublishServerSocket(fd);
    clientState.role = ShareRole::Idle;
    ResetDecodeQueue();
    LogPrintf("Network: connected to %s", server.address.c_str());
    PostToMainWindow(WM_APP_STATE_CHANGED);
    // Who this is, for the others' windows; a server that does not know
    // the message reads it and passes it by.
    const std::vector<uint8_t> hello = LocalClientHello();
    SendFrame(MessageType::ClientHello, hello.data(), static_cast<uint32_t>(hello.size()));

    ReceiveUntilDisconnected(fd);
    Disconnect();
    PauseBeforeRetry();
}

}  // namespace

void HandleServerMessage(uint8_t type, const std::vector<uint8_t>& payload) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::ShareGranted:
            // Only the user's own choice puts this screen on the wire; any
            // host answering discovery could send the grant.
            if (!clientState.shareRequestPending.exchange(false)) {
                LogPrintf("Network: ShareGranted without a request of ours, ignored");
                break;
            }
            clientState.keyframeRequested = false;
            clientState.shareLostWithConnection = false;
            clientState.role = ShareRole::Sharing;
            ++clientState.shareGeneration;
            PostToMainWindow(WM_APP_STATE_CHANGED);
            break;
        case MessageType::ShareDenied:
            clientState.shareRequestPending = false;
            PostToMainWindow(WM_APP_SHARE_DENIED);
            break;
        case MessageType::ShareIdle:
            ClearPresenter();
            clientState.role = ShareRole::Idle;
            ResetDecodeQueue();
            ClearDisplayFrame();
            PostToMainWindow(WM_APP_STATE_CHANGED);
            break;
        case MessageType::ShareActive:
            clientState.shareLostWithConnection = false;
            ResetDecodeQueue();
            clientState.role = ShareRole::Viewing;
            PostToMainWindow(WM_APP_STATE_CHANGED);
            break;
        case MessageType::KeyframeRequest:
            if (clientState.role == ShareRole::Sharing)
                clientState.keyframeRequested = true;
            break;
        case MessageType::VideoData:
            QueueVideo(payload);
            break;
        case MessageType::PresenterInfo:
            TakePresenterInfo(payload);
            break;
        default:
            break;  // unknown types are read in full and ignored
    }
}

void NetworkThread() {
    while (clientState.running) {
        ServerAddress server = ResolveServerAddress();
        if (!clientState.running)
            return;
        ConnectAndServe(server);
    }
}
