// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/RtpReceiver.h"

#include "rtp/Nack.h"
#include "rtp/ReceiverStore.h"

namespace {

void TakeOutcome(RtpReceiver& r, const AssembleOutcome& outcome, AccessUnit& unit) {
    if (outcome.dropped > 0) {
        r.stats.droppedUnits += outcome.dropped;
        r.awaitingKeyframe = true;
    }
    if (!outcome.complete) {
        return;
    }
    if (r.awaitingKeyframe && !unit.keyframe) {
        r.stats.skippedUnits += 1;
        return;
    }
    r.awaitingKeyframe = false;
    r.units.push_back(std::move(unit));
}

void GiveUp(RtpReceiver& r, int64_t sequence) {
    r.missing.erase(sequence);
    r.stats.lost += 1;
    r.keyframeWanted = true;
    r.lossBefore = true;
}

// Hands packets to the assembler in order, stepping over a gap once its
// deadline has passed or it holds too many packets back.
void Deliver(RtpReceiver& r, int64_t nowNs) {
    if (r.joining) {
        if (nowNs - r.joinedNs < r.times.fecWaitNs &&
            r.highest - r.next < static_cast<int64_t>(r.times.maxHeldPackets)) {
            return;
        }
        r.joining = false;
    }
    while (r.next <= r.highest) {
        const auto found = r.media.find(r.next);
        if (found == r.media.end()) {
            const auto gap = r.missing.find(r.next);
            const bool due = gap == r.missing.end() ||
                             nowNs - gap->second.sinceNs >= r.times.lossDeadlineNs ||
                             r.highest - r.next >= static_cast<int64_t>(r.times.maxHeldPackets);
            if (!due) {
                return;
            }
            GiveUp(r, r.next);
            r.next += 1;
            continue;
        }
        AccessUnit unit;
        const AssembleOutcome outcome =
            AddToAccessUnit(r.assembler, found->second.view, r.lossBefore, unit);
        r.lossBefore = false;
        TakeOutcome(r, outcome, unit);
        r.next += 1;
    }
}

// Lists the gaps that waited long enough for FEC, or that no FEC packet
// still to come can fill.
void ListNacks(RtpReceiver& r, int64_t nowNs) {
    const int64_t span = KeepBehind(r);
    for (auto& [sequence, gap] : r.missing) {
        if (!gap.nacked && (nowNs - gap.sinceNs >= r.times.fecWaitNs ||
                            (span > 0 && r.highest - sequence > span))) {
            gap.nacked = true;
            r.nacks.push_back(static_cast<uint16_t>(sequence));
        }
    }
}

void Prune(RtpReceiver& r) {
    const int64_t keepFrom = r.next - KeepBehind(r);
    while (!r.media.empty() && r.media.begin()->first < keepFrom) {
        r.media.erase(r.media.begin());
    }
}

// A jump too far ahead to wait for (the sender started again): all that is
// held is given up at once and the stream goes on from the new packet.
void Resync(RtpReceiver& r, int64_t sequence) {
    r.stats.lost += r.missing.size();
    r.missing.clear();
    r.media.clear();
    r.fec.clear();
    r.assembler = AccessUnitAssembler{};
    r.lossBefore = true;
    r.awaitingKeyframe = true;
    r.keyframeWanted = true;
    r.highest = sequence - 1;
    r.next = sequence;
}

void Start(RtpReceiver& r, const RtpView& view) {
    r.started = true;
    r.joining = true;
    r.ssrc = view.header.ssrc;
    r.payloadType = view.header.payloadType;
    r.highest = (int64_t{1} << 32) + view.header.sequence;
    r.next = r.highest;
}

// Every sequence number in [from, to) is missing since nowNs.
void MarkMissing(RtpReceiver& r, int64_t from, int64_t to, int64_t nowNs) {
    for (int64_t s = from; s < to; ++s) {
        r.missing[s] = MissingPacket{nowNs, false};
    }
}

// While joining, an earlier packet moves the start back to itself.
void StartEarlier(RtpReceiver& r, int64_t sequence, int64_t nowNs) {
    MarkMissing(r, sequence + 1, r.next, nowNs);
    r.next = sequence;
}

// The first packet came within the window after the sender's known unit
// start: the stream starts there, with nothing unknown before it.
void StartAtKnownUnit(RtpReceiver& r, int64_t nowNs) {
    const int64_t behind = SequenceDelta(static_cast<uint16_t>(r.next), r.startSequence);
    if (behind < 0 || behind >= kKnownStartWindow) {
        r.startKnown = false;  // an old offer: join as anyone would
        return;
    }
    MarkMissing(r, r.next - behind, r.next, nowNs);
    r.next -= behind;
    r.lossBefore = false;
}

}  // namespace

bool StoreMedia(RtpReceiver& r, std::vector<uint8_t> bytes, int64_t nowNs) {
    RtpView view;
    if (!ParseRtp(bytes.data(), bytes.size(), view)) {
        r.stats.malformed += 1;
        return false;
    }
    if (!r.started) {
        Start(r, view);
        r.joinedNs = nowNs;
        if (r.startKnown) {
            StartAtKnownUnit(r, nowNs);
        }
    }
    if (view.header.ssrc != r.ssrc) {
        r.stats.foreign += 1;
        return false;
    }
    const int64_t sequence = ExtendSequence(r, view.header.sequence);
    if (r.joining && !r.startKnown && sequence < r.next && r.next - sequence < 64) {
        StartEarlier(r, sequence, nowNs);
    }
    if (sequence < r.next || r.media.count(sequence) != 0) {
        r.stats.duplicates += 1;
        return false;
    }
    if (sequence > r.highest + static_cast<int64_t>(r.times.maxHeldPackets)) {
        Resync(r, sequence);
    }
    MarkMissing(r, r.highest + 1, sequence, nowNs);
    r.highest = std::max(r.highest, sequence);
    r.missing.erase(sequence);
    StoredMedia& stored = r.media[sequence];
    stored.bytes = std::move(bytes);
    ParseRtp(stored.bytes.data(), stored.bytes.size(), stored.view);
    return true;
}

void ReceiveMedia(RtpReceiver& r, const uint8_t* data, size_t length, int64_t nowNs) {
    if (StoreMedia(r, std::vector<uint8_t>(data, data + length), nowNs)) {
        r.stats.packets += 1;
    }
    PollReceiver(r, nowNs);
}

void ReceiveRetransmission(RtpReceiver& r, const uint8_t* data, size_t length, int64_t nowNs) {
    std::vector<uint8_t> original;
    if (!r.started || !ParseRetransmission(data, length, r.payloadType, r.ssrc, original)) {
        r.stats.malformed += 1;
        return;
    }
    if (StoreMedia(r, std::move(original), nowNs)) {
        r.stats.packets += 1;
        r.stats.retransmitted += 1;
    }
    PollReceiver(r, nowNs);
}

void ReceiveFec(RtpReceiver& r, const uint8_t* data, size_t length, int64_t nowNs) {
    StoredFec f;
    f.bytes.assign(data, data + length);
    if (!ParseFec(f.bytes.data(), f.bytes.size(), f.view)) {
        r.stats.malformed += 1;
        return;
    }
    if (!r.started) {
        return;  // nothing to place it against yet
    }
    f.base = ExtendSequence(r, f.view.fec.snBase);
    if (!AcceptFecGeometry(r, f.view.fec, f.base)) {
        r.stats.malformed += 1;
        return;
    }
    const std::pair<int64_t, bool> key{f.base, f.view.fec.row};
    if (r.fec.count(key) != 0) {
        r.stats.duplicates += 1;
        return;
    }
    // Moving the vector keeps its buffer, so the view stays valid.
    r.fec.emplace(key, std::move(f));
    RepairFromFec(r, nowNs);
    PollReceiver(r, nowNs);
}

void PollReceiver(RtpReceiver& r, int64_t nowNs) {
    if (!r.started) {
        return;
    }
    if (!r.missing.empty()) {
        RepairFromFec(r, nowNs);
    }
    ListNacks(r, nowNs);
    Deliver(r, nowNs);
    Prune(r);
}
