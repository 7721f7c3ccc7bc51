// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/NetworkThread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "core/ClassTeacher.h"
#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "core/GroupView.h"
#include "core/PresenterState.h"
#include "core/ServerAddress.h"
#include "core/TcpConnect.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"
#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kPauseSlice = std::chrono::milliseconds(20);
// The whole lab handshake, TLS and proof, on a quiet LAN takes milliseconds.
constexpr int kLabHandshakeTimeoutMs = 4000;
// A server that is not this lab's (or not locked) stays so for a while:
// asked again after 5 s, then ever more slowly, up to every 30 s.
constexpr auto kFirstLabRefusalPause = std::chrono::seconds(5);
constexpr auto kLongestLabRefusalPause = std::chrono::seconds(30);

// The pause between attempts ends early once running is cleared, so closing
// the window never waits a needless second.
void PauseFor(std::chrono::steady_clock::duration pause) {
    auto until = std::chrono::steady_clock::now() + pause;
    while (clientState.running) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kPauseSlice));
    }
}

void PauseBeforeRetry() {
    PauseFor(kRetryPause);
}

void QueueVideo(const std::vector<uint8_t>& payload) {
    if (payload.size() <= kVideoHeaderSize)
        return;
    if (clientState.role != ShareRole::Viewing)
        return;
    VideoHeader header = UnpackVideoHeader(payload.data());
    NoteTcpPictureSize(header.width, header.height);
    if (PassTcpVideoBy())
        return;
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

void ReceiveUntilDisconnected(Link link) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (clientState.running && clientState.connected) {
        if (!ReadFrame(link, type, payload))
            return;
        HandleServerMessage(type, payload);
        payload = {};
    }
}

void Disconnect() {
    LogPrintf("Network: disconnected");
    StopGroupView();
    CloseServerSocket();
    ClearPresenter();
    ResetClassView();
    if (clientState.role == ShareRole::Sharing && clientState.running)
        clientState.shareLostWithConnection = true;
    clientState.role = ShareRole::Idle;
    ResetDecodeQueue();
    ClearDisplayFrame();
    PostToMainWindow(WM_APP_STATE_CHANGED);
}

// A connected socket, and its channel in a locked lab: published, read until
// the connection ends, taken back.
void Serve(int fd, SecureChannelPtr channel, const ServerAddress& server) {
    // A request made on an earlier connection is never answered on this one.
    clientState.shareRequestPending = false;
    SetViewCode("");
    ResetClassView();
    SecureChannel* secure = channel.get();
    PublishServerSocket(fd, channel.release());
    clientState.role = ShareRole::Idle;
    ResetDecodeQueue();
    LogPrintf("Network: connected to %s", server.address.c_str());
    PostToMainWindow(WM_APP_STATE_CHANGED);
    // Who this is, for the others' windows; a server that does not know
    // the message reads it and passes it by.
    const std::vector<uint8_t> hello = LocalClientHello();
    SendFrame(MessageType::ClientHello, hello.data(), static_cast<uint32_t>(hello.size()));

    ReceiveUntilDisconnected(Link(fd, secure));
    Disconnect();
}

// One cycle of the open lab after resolution: connect, talk until the
// connection ends, pause.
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
    Serve(fd, nullptr, server);
    PauseBeforeRetry();
}

// How one candidate of a locked lab answered, logged once per address while
// it keeps answering so (a rogue answer to discovery costs one failed
// handshake a cycle and one log line in all).
void LogLabEnd(const ServerAddress& server, LabHandshakeEnd end, const std::string& why) {
    const std::string key = "lab handshake with " + server.address;
    std::string what;
    switch (end) {
        case LabHandshakeEnd::Done:
            LogFaultGone(key);
            return;
        case LabHandshakeEnd::WrongKey:
            what = "is not this lab's server or refused our key";
            break;
        case LabHandshakeEnd::NotTls:
            what = "answers without the lab's lock (an open server); not used";
            break;
        case LabHandshakeEnd::TimedOut:
            what = "did not finish the lab handshake in time";
            break;
        case LabHandshakeEnd::Failed:
            what = "lab handshake failed";
            break;
    }
    LogOnChange(key, "Network: " + server.address + " " + what + (why.empty() ? "" : ": " + why));
}

// Connects to one candidate and runs the lab handshake; on Done fd and
// channel are the connection. A connection that cannot be made counts as
// Failed.
LabHandshakeEnd ConnectToLab(const ServerAddress& server, int& fd, SecureChannelPtr& channel) {
    fd = CreateTcpSocket();
    if (fd < 0)
        return LabHandshakeEnd::Failed;
    SetServerLabel(ServerLabelText(server));
    if (!ConnectWithTimeout(fd, server.address, kTcpPort, kConnectTimeout)) {
        CloseSocket(fd);
        fd = -1;
        return LabHandshakeEnd::Failed;
    }
    SetHandshakeSocket(fd);
    std::string why;
    LabHandshakeEnd end =
        ConnectLabChannel(fd, clientState.lab.key, kLabHandshakeTimeoutMs, channel, why);
    SetHandshakeSocket(-1);
    if (!clientState.running && end == LabHandshakeEnd::Done)
        end = LabHandshakeEnd::Failed;
    if (end != LabHandshakeEnd::Done) {
        channel.reset();
        CloseSocket(fd);
        fd = -1;
    }
    if (clientState.running)
        LogLabEnd(server, end, why);
    return end;
}

// The window's words for a cycle in which no candidate let us in: a wrong
// key outweighs an open server, which outweighs silence.
LabStatus StatusAfter(bool wrongKey, bool openServer) {
    if (wrongKey)
        return LabStatus::WrongKey;
    return openServer ? LabStatus::ServerOpen : LabStatus::None;
}

// One cycle of a locked lab: the candidates in turn until one completes the
// handshake, which is then served; after a cycle that met only refusals the
// pause grows.
void LockedCycle(std::chrono::steady_clock::duration& refusalPause) {
    bool wrongKey = false, openServer = false;
    for (const ServerAddress& server : ResolveServerCandidates()) {
        if (!clientState.running)
            return;
        int fd = -1;
        SecureChannelPtr channel;
        LabHandshakeEnd end = ConnectToLab(server, fd, channel);
        if (end == LabHandshakeEnd::Done) {
            clientState.labStatus = LabStatus::None;
            refusalPause = kFirstLabRefusalPause;
            Serve(fd, std::move(channel), server);
            PauseBeforeRetry();
            return;
        }
        wrongKey = wrongKey || end == LabHandshakeEnd::WrongKey;
        openServer = openServer || end == LabHandshakeEnd::NotTls;
    }
    clientState.labStatus = StatusAfter(wrongKey, openServer);
    PostToMainWindow(WM_APP_STATE_CHANGED);
    if (!wrongKey && !openServer) {
        PauseBeforeRetry();
        return;
    }
    PauseFor(refusalPause);
    refusalPause =
        std::min<std::chrono::steady_clock::duration>(2 * refusalPause, kLongestLabRefusalPause);
}

// A key file that cannot be used: the window says so and nothing connects
// until the program is started again.
void StayUnconnected() {
    clientState.labStatus = LabStatus::KeyUnusable;
    PostToMainWindow(WM_APP_STATE_CHANGED);
    while (clientState.running)
        std::this_thread::sleep_for(kPauseSlice);
}

}  // namespace

namespace {

// Six ASCII digits, as a locked lab's server sends; anything else is passed by.
bool IsViewCode(const std::vector<uint8_t>& payload) {
    return payload.size() == 6 && std::all_of(payload.begin(), payload.end(),
                                              [](uint8_t c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void HandleServerMessage(uint8_t type, const std::vector<uint8_t>& payload) {
    if (type != static_cast<uint8_t>(MessageType::ShareNotice))
        NoteMessageBeforeNotice();
    if (HandleTeacherMessage(type, payload))
        return;
    switch (static_cast<MessageType>(type)) {
        case MessageType::ShareGranted:
            // Only the user's own choice puts this screen on the wire; any
            // host answering discovery could send the grant.
            if (!clientState.shareRequestPending.exchange(false)) {
                LogPrintf("Network: ShareGranted without a request of ours, ignored");
                break;
            }
            NoteShareGranted();
            StopGroupView();
            clientState.keyframeRequested = false;
            clientState.shareLostWithConnection = false;
            SetViewCode("");  // a locked lab's server sends the code right after
            clientState.role = ShareRole::Sharing;
            ++clientState.shareGeneration;
            PostToMainWindow(WM_APP_STATE_CHANGED);
            break;
        case MessageType::ShareDenied:
            clientState.shareRequestPending = false;
            NoteShareDenied();
            break;
        case MessageType::ShareIdle:
            StopGroupView();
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
        case MessageType::ViewCode:
            if (IsViewCode(payload)) {
                SetViewCode(std::string(payload.begin(), payload.end()));
                PostToMainWindow(WM_APP_STATE_CHANGED);
            }
            break;
        case MessageType::PresenterInfo:
            TakePresenterInfo(payload);
            break;
        case MessageType::MulticastOffer:
            if (clientState.role == ShareRole::Viewing)
                TakeMulticastOffer(payload, clientState.serverSocket);
            break;
        case MessageType::Retransmission:
            TakeRetransmission(payload);
            break;
        default:
            break;  // unknown types are read in full and ignored
    }
}

void NetworkThread() {
    switch (clientState.lab.mode) {
        case LabMode::KeyUnusable:
            StayUnconnected();
            return;
        case LabMode::Locked: {
            std::chrono::steady_clock::duration refusalPause = kFirstLabRefusalPause;
            while (clientState.running)
                LockedCycle(refusalPause);
            return;
        }
        case LabMode::Open:
            break;
    }
    while (clientState.running) {
        ServerAddress server = ResolveServerAddress();
        if (!clientState.running)
            return;
        ConnectAndServe(server);
    }
}
