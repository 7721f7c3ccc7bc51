// SPDX-License-Identifier: GPL-3.0-or-later
// The one record the four client threads share, its two containers, and the
// operations several threads call on them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ClientLab.h"
#include "protocol/Protocol.h"

struct SecureChannel;

enum class ShareRole : uint8_t { Idle = 0, Sharing = 1, Viewing = 2 };

// One received VideoData message; never modified after creation.
struct VideoPacket {
    bool keyframe = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> data;  // one H.264 access unit
    int64_t receivedNs = 0;     // monotonic time the message was read whole
    bool fromGroup = false;     // came from the multicast group, not TCP
};

using ImagePixels = std::shared_ptr<const std::vector<uint8_t>>;

// The image the main window paints: top-down BGRA, stride = width * 4.
struct DisplayFrame {
    std::mutex mutex;
    ImagePixels pixels;
    int32_t width = 0;
    int32_t height = 0;
};

constexpr size_t kDecodeQueueLimit = 90;

struct DecodeQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::shared_ptr<const VideoPacket>> packets;
    std::atomic<bool> awaitingKeyframe{true};  // changed only while mutex is held
};

struct ClientState {
    // Opaque handles of the window layer; the core never interprets them.
    std::atomic<void*> mainWindow{nullptr};
    void* shareButton = nullptr;
    void* changeMonitorButton = nullptr;
    void* stopShareButton = nullptr;
    void* viewCodeButton = nullptr;
    // The teacher's: the login, and the logged-in teacher's three.
    void* teacherLoginButton = nullptr;
    void* teacherStopButton = nullptr;
    void* teacherPresentButton = nullptr;
    void* teacherForceButton = nullptr;
    void* teacherReleaseButton = nullptr;

    std::atomic<int> serverSocket{-1};
    // A locked lab's channel over serverSocket, published and taken back
    // with it (null in the open lab); from publication on it belongs to
    // CloseServerSocket, which ends it.
    std::atomic<SecureChannel*> serverChannel{nullptr};
    // The socket of a lab handshake in progress, which the window's shutdown
    // also ends; cleared under socketMutex before the network thread closes it.
    std::atomic<int> handshakeSocket{-1};
    std::atomic<bool> connected{false};
    std::atomic<bool> running{true};
    std::atomic<ShareRole> role{ShareRole::Idle};
    std::atomic<int32_t> selectedMonitor{0};
    std::atomic<uint64_t> shareGeneration{0};
    std::atomic<bool> keyframeRequested{false};
    // This client asked to present and the server has not answered yet; only
    // then does a ShareGranted make it the presenter.
    std::atomic<bool> shareRequestPending{false};
    // This client's share ended because the connection was lost; the window
    // says so until another share begins.
    std::atomic<bool> shareLostWithConnection{false};
    // The system has no media platform to encode or decode with (Windows
    // without Media Foundation): the window says so and shares nothing.
    std::atomic<bool> mediaPlatformMissing{false};

    // Set at start, before the worker threads (ClientLab.h).
    ClientLab lab;
    std::atomic<LabStatus> labStatus{LabStatus::None};

    DisplayFrame displayFrame;
    DecodeQueue decodeQueue;

    std::mutex serverLabelMutex;
    std::string serverLabel;  // UTF-8
    // The browsers' viewing code of a locked lab, sent to this client while
    // it presents; empty in an open lab.
    std::mutex viewCodeMutex;
    std::string viewCode;

    std::mutex sendMutex;
    // Guards the descriptor's lifetime between the window's shutdown and the
    // network thread's close; held only around those two calls, never while
    // sending, so a send stuck on a stalled server cannot hold up the window.
    std::mutex socketMutex;

    bool fullScreen = false;  // window thread only
    // Full screen was entered for the teacher's rule, not by the user:
    // released, the window goes back. Window thread only.
    bool fullScreenByRule = false;
};

// The single instance, shared by every thread of the process.
extern ClientState clientState;

// Restores every field to its initial value. Tests only; no thread may run.
void ResetClientStateForTesting();

// Window messages the worker threads post (WM_APP + 1 .. + 5).
constexpr int WM_APP_FRAME_READY = 32769;
constexpr int WM_APP_STATE_CHANGED = 32770;
constexpr int WM_APP_SHARE_DENIED = 32771;
constexpr int WM_APP_CAPTURE_FAILED = 32772;
// The teacher's role changed, the roster did, or the teacher ended our share.
constexpr int WM_APP_TEACHER_NEWS = 32773;
constexpr int kLastAppMessage = WM_APP_TEACHER_NEWS;

// The window installs its poster at start and removes it (nullptr) when it is
// gone; while none is installed, posts are dropped.
using PostFunction = void (*)(int message);
void InstallPostFunction(PostFunction post);
void PostToMainWindow(int message);

// Writes one message to the server under sendMutex; part1 and part2 go out
// back to back with length = length1 + length2. False when not connected or
// the connection broke. Never closes the socket.
bool SendFrame(MessageType type, const void* part1 = nullptr, uint32_t length1 = 0,
               const void* part2 = nullptr, uint32_t length2 = 0);

// The window's request to present: marks the request as waiting for the
// server's answer, then sends ShareRequest. False (and nothing waiting) when
// it could not be sent.
bool RequestShare();

// Network thread only. Publishes a connected socket and its lab channel, if
// any (serverSocket and serverChannel, then connected; the channel is handed
// over with it), and takes them back:
// clears connected, shuts the socket down so a sender blocked in send()
// returns, clears serverSocket and serverChannel under sendMutex (so no
// SendFrame is left between its check and its write) and then ends the
// channel and closes the descriptor under socketMutex. A SendFrame therefore
// never writes to a closed or reused descriptor or a freed channel.
void PublishServerSocket(int fd, SecureChannel* channel = nullptr);
void CloseServerSocket();

// Window thread at close: shuts the current socket (and a lab handshake's
// socket) down in both directions so the network thread's blocked receive
// (and any blocked send) returns. Runs
// under socketMutex, so it never touches a descriptor the network thread has
// closed, and never waits for a send in progress.
void ShutdownServerSocket();

// Network thread only: a lab handshake's socket, which ShutdownServerSocket
// may end while the handshake runs; cleared (-1) before the thread closes or
// publishes it.
void SetHandshakeSocket(int fd);

// Network thread only. Queues a packet behind the keyframe gate; the 91st
// queued packet empties the queue, closes the gate and sends a KeyframeRequest.
void PushVideoPacket(std::shared_ptr<const VideoPacket> packet);

// Empties the queue and closes its keyframe gate; no wake-up, no message.
void ResetDecodeQueue();

// Decode thread, after a failed decode: drops the queued packets in front of
// the first queued keyframe, which stays with everything behind it (true).
// Without a queued keyframe it empties the queue and closes the gate (false),
// and the caller asks the server for a keyframe.
bool DropQueueUntilKeyframe();

enum class PacketWait { Stopped, Empty, Packet };
// Decode thread: waits up to 200 ms for a packet. Packet: packet is the front
// one, removed, and last tells whether the queue is now empty. Stopped: running
// is false.
PacketWait WaitForVideoPacket(std::shared_ptr<const VideoPacket>& packet, bool& last);

// Shutdown: wakes every waiter of the decode queue.
void WakeDecodeQueue();

// Replaces the published image (the previous one lives on in its holders).
void PublishDisplayFrame(ImagePixels pixels, int32_t width, int32_t height);
void ClearDisplayFrame();

// Painting's side: a counted reference to the current image, or false when
// there is none (null pixels or a size below 1).
bool TakeDisplayFrame(ImagePixels& pixels, int32_t& width, int32_t& height);

std::string CopyServerLabel();
void SetServerLabel(const std::string& label);
std::string CopyViewCode();
void SetViewCode(const std::string& code);
