// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/SendHistory.h"

#include <algorithm>

namespace {

// The first call only sets the starting time, leaving the budget as it is; later calls add what
// the elapsed time earned.
void Refill(SendHistory& h, int64_t nowNs) {
    if (!h.started) {
        h.started = true;
        h.budgetTime = nowNs;
        return;
    }
    const int64_t elapsed = std::max<int64_t>(0, nowNs - h.budgetTime);
    // Dividing to microseconds first keeps the product small: 1 ms at 1500000 bytes per second
    // gives 1000 * 1500000 / 1000000 = 1500 bytes.
    const int64_t gained = elapsed / 1000 * h.bytesPerSecond / 1000000;
    // The time stays put until a whole byte is earned, or calls in quick succession would keep
    // discarding the fraction and never refill.
    if (gained > 0) {
        h.budget = std::min(h.burstBytes, h.budget + gained);
        h.budgetTime = nowNs;
    }
}

}  // namespace

bool TakeRetransmitBudget(SendHistory& history, size_t bytes, int64_t nowNs) {
    Refill(history, nowNs);
    if (history.budget < static_cast<int64_t>(bytes)) {
        return false;
    }
    history.budget -= static_cast<int64_t>(bytes);
    return true;
}

void StartSendHistory(SendHistory& history, size_t packets) {
    // At least one slot, since the size is the divisor that picks a slot.
    history.ring.assign(std::max<size_t>(packets, 1), SentPacket{});
    history.budget = history.burstBytes;
    history.started = false;
}

void RememberSent(SendHistory& history, const uint8_t* packet, size_t length) {
    RtpView view;
    if (history.ring.empty() || !ParseRtp(packet, length, view)) {
        return;
    }
    // A newer packet replaces the one a ring's length before it: with 1024 slots, sequences 6 and
    // 1030 share slot 6.
    SentPacket& slot = history.ring[view.header.sequence % history.ring.size()];
    slot.bytes.assign(packet, packet + length);
    slot.sequence = view.header.sequence;
}

size_t AnswerNack(SendHistory& history, const NackRequest& request, int64_t nowNs,
                  std::vector<std::vector<uint8_t>>& out) {
    Refill(history, nowNs);
    size_t unanswered = 0;
    std::vector<uint16_t> done;
    for (uint16_t sequence : request.sequences) {
        // A repeat is neither sent again nor counted as unanswered.
        if (std::find(done.begin(), done.end(), sequence) != done.end()) {
            continue;
        }
        done.push_back(sequence);
        const SentPacket* slot =
            history.ring.empty() ? nullptr : &history.ring[sequence % history.ring.size()];
        RtpView original;
        // The slot may hold a different sequence number by now. A packet over the budget is passed
        // over, but a smaller one later may still fit.
        if (slot == nullptr || slot->bytes.empty() || slot->sequence != sequence ||
            !ParseRtp(slot->bytes.data(), slot->bytes.size(), original) ||
            history.budget < static_cast<int64_t>(slot->bytes.size())) {
            ++unanswered;
            continue;
        }
        history.budget -= static_cast<int64_t>(slot->bytes.size());
        // The sequence number advances only for packets sent, so skipped requests leave no gaps in
        // the retransmission stream.
        out.push_back(BuildRetransmission(original, history.rtxSequence++, history.rtxPayloadType,
                                          history.rtxSsrc));
    }
    return unanswered;
}
