// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/GroupView.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ClientLog.h"
#include "core/ClientState.h"
#include "lab/GroupCipher.h"
#include "net/Multicast.h"
#include "protocol/MulticastMessages.h"
#include "protocol/Protocol.h"
#include "rtp/Nack.h"
#include "rtp/RtpReceiver.h"

namespace {

constexpr int kWaitSliceMs = 5;
constexpr int64_t kJoinerKeyframeAskNs = 1'000'000'000;
// While pictures flow the encoder's own keyframe (every 60 pictures, 2 s at
// 30 a second) takes a joiner onto the group; a keyframe is asked for only
// when none came in this long, as on a still screen.
constexpr int64_t kJoinerKeyframeWaitNs = 2'500'000'000;

struct GroupView {
    std::mutex mutex;  // guards thread, retransmissions and counts
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> fromGroup{false};
    std::atomic<uint32_t> tcpSize{0};  // width << 16 | height of the last TCP video
    std::deque<std::vector<uint8_t>> retransmissions;
    GroupViewCounts counts;
};

GroupView& View() {
    static GroupView view;
    return view;
}

// The three sockets of one offer (media, column FEC, row FEC).
struct GroupSockets {
    int fd[3] = {-1, -1, -1};
    uint32_t group = 0;
    uint32_t interfaceAddress = 0;
};

void CloseGroup(GroupSockets& sockets) {
    for (int& fd : sockets.fd) {
        if (fd >= 0)
            CloseGroupReceiver(fd, sockets.group, sockets.interfaceAddress);
        fd = -1;
    }
}

bool OpenGroup(const MulticastOffer& offer, GroupSockets& sockets) {
    const uint16_t ports[3] = {offer.port, static_cast<uint16_t>(offer.port + 2),
                               static_cast<uint16_t>(offer.port + 4)};
    sockets.group = offer.group;
    for (int i = 0; i < 3; ++i) {
        sockets.fd[i] = OpenGroupReceiver(offer.group, ports[i], sockets.interfaceAddress);
        if (sockets.fd[i] < 0) {
            LogOnChange("multicast join", "Multicast: cannot join the group (" + LastSocketError() +
                                              "); the video stays on TCP");
            CloseGroup(sockets);
            return false;
        }
    }
    return true;
}

void SendState(bool receiving, MulticastWhy why) {
    const std::vector<uint8_t> state = PackMulticastState(receiving, why);
    SendFrame(MessageType::MulticastState, state.data(), static_cast<uint32_t>(state.size()));
}

void AskForKeyframe() {
    SendFrame(MessageType::KeyframeRequest);
    std::lock_guard<std::mutex> lock(View().mutex);
    ++View().counts.keyframeRequests;
}

// What one offer's thread knows besides the receiver.
struct GroupRun {
    MulticastOffer offer;
    GroupCipherPtr cipher;  // a locked lab's share key; null in an open lab
    RtpReceiver receiver;
    uint16_t width = 0;
    uint16_t height = 0;
    int64_t joinedNs = 0;
    int64_t lastHeardNs = 0;  // 0: nothing from this share's stream yet
    bool toldNothing = false;
    // Whole units not handed on while not on the group: before a keyframe,
    // or while the pictures' size is unknown.
    uint64_t unitsNotTaken = 0;
    uint64_t unitsPassedSeen = 0;  // skipped, dropped and not taken when last asked
    bool toldNoKeyframe = false;
    int64_t passingSinceNs = 0;  // units pass it by, not on the group, since
    int64_t lastAskNs = 0;
};

// A locked lab's datagram opened under the share's key, in place; false
// for anything else (another source, an old share, a changed packet).
bool Unseal(GroupRun& run, int which, std::vector<uint8_t>& datagram) {
    bool control = which == 0 && IsRtcpPacket(datagram.data(), datagram.size());
    if (control ? OpenGroupControl(*run.cipher, datagram)
                : OpenGroupPacket(*run.cipher, which, datagram))
        return true;
    std::lock_guard<std::mutex> lock(View().mutex);
    ++View().counts.refused;
    return false;
}

void TakeDatagram(GroupRun& run, int which, const uint8_t* data, size_t size, int64_t now) {
    if (which == 0 && IsRtcpPacket(data, size)) {
        uint32_t ssrc = 0;
        uint16_t width = 0, height = 0;
        if (ParseSizePacket(data, size, ssrc, width, height) && ssrc == run.offer.ssrc) {
            run.width = width;
            run.height = height;
            run.lastHeardNs = now;
        }
        return;
    }
    RtpView view;
    if (!ParseRtp(data, size, view) || view.header.ssrc != run.offer.ssrc)
        return;  // another source on the group, or a later share's stream
    run.lastHeardNs = now;
    if (which == 0)
        ReceiveMedia(run.receiver, data, size, now);
    else
        ReceiveFec(run.receiver, data, size, now);
}

void HandUnit(GroupRun& run, AccessUnit& unit) {
    GroupView& view = View();
    if (clientState.role != ShareRole::Viewing)
        return;
    if (!view.fromGroup && !unit.keyframe) {
        ++run.unitsNotTaken;
        return;
    }
    if (run.width == 0) {
        // The size packet before this keyframe was lost (or it was rebuilt
        // from retransmissions): the TCP video of this share says it.
        const uint32_t size = view.tcpSize;
        run.width = static_cast<uint16_t>(size >> 16);
        run.height = static_cast<uint16_t>(size);
        if (run.width == 0 || run.height == 0) {
            ++run.unitsNotTaken;
            return;
        }
    }
    if (!view.fromGroup) {
        view.fromGroup = true;
        SendState(true, MulticastWhy::Receiving);
        LogPrintf("Multicast: the video comes from the group");
        std::lock_guard<std::mutex> lock(view.mutex);
        ++view.counts.switches;
    }
    auto packet = std::make_shared<VideoPacket>();
    packet->receivedNs = MonotonicNs();
    packet->keyframe = unit.keyframe;
    packet->fromGroup = true;
    packet->width = run.width;
    packet->height = run.height;
    packet->data = std::move(unit.data);
    PushVideoPacket(std::move(packet));
    std::lock_guard<std::mutex> lock(view.mutex);
    ++view.counts.units;
}

// NACKs and keyframe requests the receiver wants, and the silence rules.
void AfterPoll(GroupRun& run, int64_t now) {
    GroupView& view = View();
    RtpReceiver& rx = run.receiver;
    if (!rx.nacks.empty()) {
        const std::vector<uint8_t> nack = BuildNacks(run.offer.ssrc ^ 1u, run.offer.ssrc, rx.nacks);
        const std::vector<uint8_t> payload = PackVersioned(nack.data(), nack.size());
        SendFrame(MessageType::Nack, payload.data(), static_cast<uint32_t>(payload.size()));
        rx.nacks.clear();
    }
    if (rx.keyframeWanted) {
        rx.keyframeWanted = false;
        if (view.fromGroup)
            AskForKeyframe();
    }
    // Not yet on the group and its units wait for a keyframe. A unit
    // dropped counts too: on a still screen the stream's repeated last
    // packet may be all that comes, and it is never a whole unit to a joiner.
    const uint64_t passed = rx.stats.skippedUnits + rx.stats.droppedUnits + run.unitsNotTaken;
    if (view.fromGroup) {
        run.passingSinceNs = 0;
    } else if (passed != run.unitsPassedSeen) {
        if (run.passingSinceNs == 0)
            run.passingSinceNs = now;
        if (!run.toldNoKeyframe) {
            // The share's keyframe came before the group reached this
            // viewer: the server sends the pictures so far over TCP.
            run.toldNoKeyframe = true;
            SendState(false, MulticastWhy::NoKeyframeYet);
        }
        if (now - run.passingSinceNs > kJoinerKeyframeWaitNs &&
            now - run.lastAskNs > kJoinerKeyframeAskNs) {
            run.unitsPassedSeen = passed;
            run.lastAskNs = now;
            AskForKeyframe();
        }
    }
    if (view.fromGroup && now - run.lastHeardNs > kGroupSilenceNs) {
        view.fromGroup = false;
        // When the group returns it is joined afresh: what was missed is on
        // TCP already, and asking for it again would only flood the server.
        run.receiver = RtpReceiver{};
        SendState(false, MulticastWhy::StreamStopped);
        LogPrintf("Multicast: the group fell silent for 2 s; the video comes over TCP again");
    }
    if (run.lastHeardNs == 0 && !run.toldNothing && now - run.joinedNs > kGroupSilenceNs) {
        run.toldNothing = true;
        LogOnChange("multicast silent",
                    "Multicast: nothing from the group within 2 s of "
                    "joining; the video stays on TCP");
    }
}

void UpdateCounts(const RtpReceiverStats& stats, RtpReceiverStats& seen) {
    std::lock_guard<std::mutex> lock(View().mutex);
    View().counts.recovered += stats.recovered - seen.recovered;
    View().counts.retransmitted += stats.retransmitted - seen.retransmitted;
    View().counts.lost += stats.lost - seen.lost;
    seen = stats;
}

void ReceiveGroup(GroupRun run, GroupSockets sockets) {
    GroupView& view = View();
    run.joinedNs = MonotonicNs();
    RtpReceiverStats seen;
    std::vector<uint8_t> buffer(2048);
    while (!view.stop) {
        WaitReadable(sockets.fd[0], kWaitSliceMs);
        int64_t now = MonotonicNs();
        for (int which = 0; which < 3; ++which) {
            sockaddr_in from{};
            long n;
            while ((n = RecvGroupDatagram(sockets.fd[which], sockets.group, buffer.data(),
                                          buffer.size(), from)) > 0) {
                std::vector<uint8_t> datagram(buffer.begin(), buffer.begin() + n);
                if (!run.cipher || Unseal(run, which, datagram))
                    TakeDatagram(run, which, datagram.data(), datagram.size(), now);
            }
        }
        std::deque<std::vector<uint8_t>> resent;
        {
            std::lock_guard<std::mutex> lock(view.mutex);
            resent.swap(view.retransmissions);
        }
        for (const auto& packet : resent)
            ReceiveRetransmission(run.receiver, packet.data(), packet.size(), now);
        PollReceiver(run.receiver, now);
        for (AccessUnit& unit : run.receiver.units)
            HandUnit(run, unit);
        run.receiver.units.clear();
        AfterPoll(run, now);
        UpdateCounts(run.receiver.stats, seen);
    }
    CloseGroup(sockets);
}

}  // namespace

void StopGroupView() {
    GroupView& view = View();
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(view.mutex);
        ending.swap(view.thread);
        view.retransmissions.clear();
    }
    view.stop = true;
    if (ending.joinable())
        ending.join();
    view.stop = false;
    view.fromGroup = false;
}

void TakeMulticastOffer(const std::vector<uint8_t>& payload, int serverSocket) {
    GroupRun run;
    if (!UnpackMulticastOffer(payload.data(), payload.size(), run.offer) ||
        !IsScopedGroup(run.offer.group))
        return;
    StopGroupView();
    run.receiver.startKnown = true;
    run.receiver.startSequence = run.offer.nextSequence;
    if (!run.offer.key.empty() && !(run.cipher = OpenGroupCipher(run.offer.key, false))) {
        LogOnChange("multicast key",
                    "Multicast: cannot open the locked lab's stream here; "
                    "the video stays on TCP");
        return;
    }
    GroupSockets sockets;
    sockets.interfaceAddress = ntohl(LocalAddress(serverSocket).sin_addr.s_addr);
    if (!OpenGroup(run.offer, sockets)) {
        SendState(false, MulticastWhy::CannotJoin);
        return;
    }
    std::lock_guard<std::mutex> lock(View().mutex);
    try {
        View().thread = std::thread(ReceiveGroup, std::move(run), sockets);
    } catch (const std::system_error&) {
        CloseGroup(sockets);
    }
}

void TakeRetransmission(const std::vector<uint8_t>& payload) {
    const uint8_t* packet = nullptr;
    size_t length = 0;
    if (!UnpackVersioned(payload.data(), payload.size(), packet, length))
        return;
    std::lock_guard<std::mutex> lock(View().mutex);
    if (View().thread.joinable() && View().retransmissions.size() < 1024)
        View().retransmissions.emplace_back(packet, packet + length);
}

void NoteTcpPictureSize(uint16_t width, uint16_t height) {
    View().tcpSize = static_cast<uint32_t>(width) << 16 | height;
}

bool VideoFromGroup() {
    return View().fromGroup;
}

bool PassTcpVideoBy() {
    if (!View().fromGroup)
        return false;
    std::lock_guard<std::mutex> lock(View().mutex);
    ++View().counts.tcpPassedBy;
    return true;
}

GroupViewCounts GroupViewTotals() {
    std::lock_guard<std::mutex> lock(View().mutex);
    return View().counts;
}
