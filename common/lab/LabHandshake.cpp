// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/LabHandshake.h"

#include <cstring>

#include "lab/Link.h"

namespace {

// How a wait for bytes ended; TimedOut is kept apart from Failed so that the caller can report it
// as its own outcome.
enum class Got { All, Closed, TimedOut, Failed };

// Exactly length bytes from the channel before the deadline.
Got ReceiveBefore(Link link, uint8_t* data, size_t length, LabDeadline deadline) {
    size_t got = 0;
    while (got < length) {
        // Reads before looking at the clock, so bytes already queued still count after the
        // deadline; waiting comes only when nothing is there.
        long n = LinkRecvQueued(link, data + got, length - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return Got::Closed;
        if (n != kRecvWouldBlock)
            return Got::Failed;
        int left = MillisecondsLeft(deadline);
        if (left == 0)
            return Got::TimedOut;
        // However the wait ends, the loop reads again and lets that read and the clock decide.
        LinkWaitReadable(link, left);
    }
    return Got::All;
}

// The few bytes of this exchange fit any socket's empty send buffer, so a
// send here never waits on a peer that does not read.
bool SendBytes(Link link, const void* data, size_t length) {
    ByteRange range{data, length};
    // A partial send counts as a failure: the rest is not retried.
    return LinkSendRanges(link, &range, 1) == static_cast<long>(length);
}

// Turns an unfinished receive into a result and its reason; callers must handle Got::All first, as
// it would fall into the default case.
LabHandshakeEnd EndOf(Got got, const char* waitingFor, std::string& why) {
    switch (got) {
        case Got::TimedOut:
            why = std::string("no ") + waitingFor + " in time";
            return LabHandshakeEnd::TimedOut;
        case Got::Closed:
            why = std::string("the peer closed the connection before the ") + waitingFor;
            return LabHandshakeEnd::Failed;
        default:
            why = std::string("the connection failed before the ") + waitingFor;
            return LabHandshakeEnd::Failed;
    }
}

}  // namespace

LabDeadline LabDeadlineAfter(int timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int MillisecondsLeft(LabDeadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Rounded up so that 0 means only "passed": with 0.3 ms left this gives 1, and the caller
    // waits once more instead of timing out early. The cap, about 11 days, keeps the count within
    // an int.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

Digest256 LabProof(const LabKey& key, const uint8_t* challenge) {
    // Leaves out the string's closing zero: 21 bytes of context and 32 of challenge make a 53-byte
    // message. Both ends must build exactly the same bytes, so a change here locks out peers
    // without it.
    constexpr size_t contextBytes = sizeof(kLabProofContext) - 1;
    uint8_t message[contextBytes + kLabChallengeBytes];
    std::memcpy(message, kLabProofContext, contextBytes);
    std::memcpy(message + contextBytes, challenge, kLabChallengeBytes);
    return HmacSha256(key.secret.data(), key.secret.size(), message, sizeof(message));
}

// Mirrors ProveLabClient step by step; the order and sizes of the messages are the protocol. The
// deadline is one point in time for the whole exchange, not a fresh allowance for each step.
LabHandshakeEnd CheckLabClient(int fd, SecureChannel& channel, const LabKey& key,
                               LabDeadline deadline, std::string& why) {
    Link link(fd, &channel);
    uint8_t challenge[kLabChallengeBytes];
    if (!RandomBytes(challenge, sizeof(challenge))) {
        why = "no random bytes for the challenge";
        return LabHandshakeEnd::Failed;
    }
    if (!SendBytes(link, challenge, sizeof(challenge))) {
        why = "the challenge could not be sent";
        return LabHandshakeEnd::Failed;
    }
    Digest256 proof{};
    Got got = ReceiveBefore(link, proof.data(), proof.size(), deadline);
    if (got != Got::All)
        return EndOf(got, "proof of the lab key", why);
    Digest256 expected = LabProof(key, challenge);
    bool right = SameBytes(proof.data(), expected.data(), proof.size());
    uint8_t answer = right ? kLabWelcome : kLabRefused;
    // The refusal goes out before returning, so the client can tell a wrong key from a broken
    // connection. With a wrong proof the result is WrongKey even if this send failed.
    bool answered = SendBytes(link, &answer, 1);
    if (!right) {
        why = "the client's proof does not match this lab's secret";
        return LabHandshakeEnd::WrongKey;
    }
    if (!answered) {
        why = "the welcome could not be sent";
        return LabHandshakeEnd::Failed;
    }
    return LabHandshakeEnd::Done;
}

LabHandshakeEnd ProveLabClient(int fd, SecureChannel& channel, const LabKey& key,
                               LabDeadline deadline, std::string& why) {
    Link link(fd, &channel);
    uint8_t challenge[kLabChallengeBytes];
    Got got = ReceiveBefore(link, challenge, sizeof(challenge), deadline);
    if (got != Got::All)
        return EndOf(got, "challenge from the server", why);
    Digest256 proof = LabProof(key, challenge);
    if (!SendBytes(link, proof.data(), proof.size())) {
        why = "the proof could not be sent";
        return LabHandshakeEnd::Failed;
    }
    uint8_t answer = 0;
    got = ReceiveBefore(link, &answer, 1, deadline);
    if (got != Got::All)
        return EndOf(got, "server's answer to the proof", why);
    // Any byte but the welcome counts as a refusal, not only kLabRefused.
    if (answer != kLabWelcome) {
        why = "the server refused this lab key's secret";
        return LabHandshakeEnd::WrongKey;
    }
    return LabHandshakeEnd::Done;
}
