// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LockedLab.h"

#include <chrono>
#include <filesystem>

#include "net/Sockets.h"
#include "relay/ConsoleLog.h"
#include "relay/ConsoleOutput.h"
#include "relay/MonotonicClock.h"
#include "relay/StreamOpening.h"

namespace {

// Serves the messages only; the identity itself is loaded through the key's path.
std::string IdentityPathBeside(const std::string& keyPath) {
    return (std::filesystem::path(keyPath).parent_path() / kLabServerIdentityName).string();
}

// Whole milliseconds, rounded down: 1,999,999 ns count as 1.
int64_t MsSince(int64_t startNs) {
    return (MonotonicNs() - startNs) / 1'000'000;
}

// Waits for the first byte within the time left; what it opens.
StreamOpening FirstByte(int fd, const LockedLab& lab, int64_t startNs) {
    for (;;) {
        // Worked out again on each turn, so waking without a byte does not lengthen the deadline.
        int64_t left = lab.handshakeMs - MsSince(startNs);
        if (left <= 0 || !WaitReadable(fd, static_cast<int>(left)))
            return StreamOpening::Unknown;
        uint8_t byte = 0;
        // Peeked, not read, because AcceptLabChannel works on the same fd afterwards.
        long n = PeekQueued(fd, &byte, 1);
        if (n == kRecvWouldBlock)
            continue;  // woken without a byte: wait on
        // A closed or failed connection also ends here, as Other, and so counts as NotTls, not as
        // timed out.
        return n == 1 ? ClassifyOpening(&byte, 1) : StreamOpening::Other;
    }
}

LabHandshakeEnd Handshake(LockedLab& lab, int fd, int64_t startNs, SecureChannelPtr& channel) {
    StreamOpening opening = FirstByte(fd, lab, startNs);
    if (opening != StreamOpening::TlsHandshake)
        return opening == StreamOpening::Unknown ? LabHandshakeEnd::TimedOut
                                                 : LabHandshakeEnd::NotTls;
    // Both steps share one deadline counted from startNs: with handshakeMs at 5000 and the first
    // byte after 1200 ms, 3800 ms are left for the channel.
    int64_t left = lab.handshakeMs - MsSince(startNs);
    if (left <= 0)
        return LabHandshakeEnd::TimedOut;
    std::string why;  // the console says only which kind of refusal it was
    return AcceptLabChannel(fd, *lab.identity, lab.key, static_cast<int>(left), channel, why);
}

}  // namespace

// True means the server can start, locked or open; false means the reason has been printed.
bool LoadLockedLab(const std::string& optionPath, const std::string& programFolder,
                   LockedLab& lab) {
    LabKeyChoice choice = ChooseLabKeyFile(optionPath, programFolder);
    if (choice.source == LabKeySource::None) {
        // No key file and none asked for: the lab stays open. A path that was given but leads to
        // no file is an error, so a mistyped option does not start an open server.
        if (optionPath.empty())
            return true;
        ConsoleLog("[오류] 실습실 키 파일이 없음: " + optionPath + "\n");
        return false;
    }
    std::string why;
    if (LoadLabKey(choice.path, lab.key, why) != LabKeyLoad::Loaded) {
        ConsoleLog("[오류] 실습실 키를 읽지 못함 (" + choice.path + "): " + why + "\n");
        return false;
    }
    // Setting identity is what makes IsLocked true, so it comes after the key has loaded.
    lab.identity = LoadLabServerIdentity(choice.path, lab.key, why);
    if (!lab.identity) {
        ConsoleLog("[오류] 서버 신원을 읽지 못함 (" + IdentityPathBeside(choice.path) +
                   "): " + why + "\n");
        return false;
    }
    lab.keyPath = choice.path;
    return true;
}

bool IsLocked(const LockedLab& lab) {
    return lab.identity != nullptr;
}

std::string LabBannerLine(const LockedLab& lab) {
    if (!IsLocked(lab))
        return "";
    return "   - 실습실 키: 잠금 (" + lab.keyPath + ")\n";
}

// Returns 0 on success and 1 on failure. It writes straight to the streams, since ConsoleLog would
// send the text to syslog or the debugger when stdout is redirected.
int MakeNewLab(const std::string& keyPath) {
    std::string why;
    if (!CreateNewLab(keyPath, why)) {
        WriteProgramText(stderr, "[오류] 새 실습실 키를 만들지 못함 / no new lab key made (" +
                                     keyPath + "): " + why + "\n");
        return 1;
    }
    WriteProgramText(
        stdout,
        "새 실습실을 만들었습니다 / a new lab was made:\n"
        "  실습실 키 / lab key:          " +
            keyPath +
            "\n"
            "  서버 신원 / server identity:  " +
            IdentityPathBeside(keyPath) +
            "\n"
            "실습실 키 파일 하나를 실습실의 모든 PC에 복사하세요 (서버 신원은 이 서버에만).\n"
            "Copy the lab key file to every machine of the lab; the server identity\n"
            "stays on this server.\n");
    return 0;
}

// Blocks while maxThreads handshake threads are counted. Each entry must then go to exactly one of
// LeaveLabGate and PassLabGate, as both count the thread down.
LabGateEntry EnterLabGate(LockedLab& lab, int fd, const std::string& peer) {
    {
        std::unique_lock<std::mutex> lock(lab.threadsMutex);
        lab.threadEnded.wait(lock, [&] { return lab.threads < lab.maxThreads; });
        ++lab.threads;
    }
    LabGateEntry entry;
    // The clock starts after the wait, so time spent waiting for a thread is not taken from the
    // handshake.
    entry.startNs = MonotonicNs();
    entry.ticket = EnterGate(lab.gate, fd, peer);
    return entry;
}

void LeaveLabGate(LockedLab& lab, const LabGateEntry& entry) {
    // The result does not matter here: if a newer connection took the place, it is already gone.
    LeaveGate(lab.gate, entry.ticket);
    {
        std::lock_guard<std::mutex> lock(lab.threadsMutex);
        --lab.threads;
    }
    lab.threadEnded.notify_one();
}

// On success channel is set and the connection holds neither a gate place nor a counted thread any
// more; on failure channel is empty. Closing fd is left to the caller in both cases.
bool PassLabGate(LockedLab& lab, const LabGateEntry& entry, int fd, const std::string& peer,
                 RelayHub& hub, SecureChannelPtr& channel) {
    // Runs without threadsMutex or the gate's mutex, so other connections can enter, and push this
    // one out, meanwhile.
    LabHandshakeEnd end = Handshake(lab, fd, entry.startNs, channel);
    bool stayed = LeaveGate(lab.gate, entry.ticket);
    {
        std::lock_guard<std::mutex> lock(lab.threadsMutex);
        --lab.threads;
    }
    lab.threadEnded.notify_one();
    // A finished handshake is not enough: if the place was taken in the meantime, fd has been shut
    // down.
    if (end == LabHandshakeEnd::Done && stayed)
        return true;
    // Needed when the handshake was done but the place was lost, since channel may then be set.
    channel.reset();
    // Eviction is tested first, because the shutdown makes the handshake fail too and it would
    // otherwise be reported as a key problem. TimedOut and NotTls both become LabWithoutKey.
    LimitKind kind = !stayed                            ? LimitKind::LabEvicted
                     : end == LabHandshakeEnd::WrongKey ? LimitKind::LabWrongKey
                                                        : LimitKind::LabWithoutKey;
    NoteLimit(hub.notices, kind, peer, LimitNoticeText(kind, peer), HubNow(hub));
    return false;
}
