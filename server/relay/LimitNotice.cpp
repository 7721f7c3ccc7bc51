// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LimitNotice.h"

#include "relay/ConnectionLimits.h"
#include "relay/ConsoleLog.h"

namespace {

// Entries older than the interval are swept once the map grows past this.
constexpr size_t kSweepAbove = 4096;

// Drops the entries that can no longer hold back a line: the age test is the exact opposite of the
// one in NoteLimit, so sweeping never lets a line through early. The caller holds the mutex of
// notices.
void SweepOld(LimitNotices& notices, int64_t nowNs) {
    auto& last = notices.lastNoticeNs;
    for (auto it = last.begin(); it != last.end();) {
        if (nowNs - it->second >= kLimitNoticeIntervalNs) {
            // erase returns the next entry; advancing the erased iterator would be undefined.
            it = last.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

namespace {

// "[TAG] PEER - WHAT\n", built by appending (GCC 12 warns of a bogus overlap
// in the string insertions of a literal + string chain).
std::string Line(const char* tag, const std::string& peer, const std::string& what) {
    std::string line(tag);
    line.append(" ").append(peer).append(" - ").append(what).append("\n");
    return line;
}

// Exceeded("X", 16) gives "X(16) 초과".
std::string Exceeded(const char* what, size_t limit) {
    return std::string(what).append("(").append(std::to_string(limit)).append(") 초과");
}

}  // namespace

// Only builds the text; NoteLimit decides whether it is printed. Kinds whose text has a fixed
// figure or none ignore number, so their callers can leave it at 0.
std::string LimitNoticeText(LimitKind kind, const std::string& peer, size_t number) {
    const std::string seconds = std::to_string(number).append("초");
    switch (kind) {
        case LimitKind::ServerFull:
            return Line("[거부]", peer, Exceeded("최대 동시 접속 수", number));
        case LimitKind::AddressFull:
            // Names the compiled-in limit, not number.
            return Line("[거부]", peer,
                        Exceeded("한 주소의 동시 접속 수", kMaxConnectionsPerAddress));
        case LimitKind::StalledMessage:
            // The 60 seconds are part of the text, so a change to the time-out behind this kind
            // has to be made here too.
            return Line("[끊김]", peer, "메시지가 중간에 60초 동안 멈춤");
        case LimitKind::PayloadBudget:
            return Line("[끊김]", peer, "수신 메모리 한도 초과");
        case LimitKind::SlowMessage:
            return Line("[끊김]", peer, "메시지가 너무 느리게 도착함");
        case LimitKind::BrowserFull:
            return Line("[거부]", peer, Exceeded("최대 브라우저 동시 접속 수", number));
        case LimitKind::BrowserHandshakes:
            return Line("[거부]", peer, Exceeded("한 주소의 브라우저 연결 대기 수", number));
        case LimitKind::BrowserPages:
            return Line("[거부]", peer, Exceeded("한 주소의 브라우저 시청 수", number));
        case LimitKind::BrowserEvicted:
            return Line("[끊김]", peer, "브라우저 접속이 가득 차 요청을 마치지 않은 연결을 닫음");
        case LimitKind::BrowserHandshakeTimeout:
            return Line("[끊김]", peer,
                        std::string("연결 후 ").append(seconds).append(" 안에 요청을 마치지 않음"));
        case LimitKind::BrowserPageIdle:
            return Line("[끊김]", peer,
                        std::string("브라우저 화면이 ")
                            .append(seconds)
                            .append(" 동안 아무것도 보내지 않음"));
        case LimitKind::BrowserWrongCodes:
            return Line("[거부]", peer,
                        std::string("보기 코드를 1분 안에 ")
                            .append(std::to_string(number))
                            .append("번 틀림, 1분이 지날 때까지 받지 않음"));
        case LimitKind::LabWithoutKey:
            return Line("[거부]", peer, "실습실 키 없이 접속 시도");
        case LimitKind::LabWrongKey:
            return Line("[거부]", peer, "실습실 키가 맞지 않음");
        case LimitKind::LabEvicted:
            return Line("[끊김]", peer,
                        "실습실 키 확인 대기가 가득 차 확인을 마치지 않은 연결을 닫음");
        case LimitKind::LabOnOpen:
            return Line("[거부]", peer, "이 서버는 실습실 키 없이 열려 있음 (TLS 접속 시도)");
        case LimitKind::TeacherTries:
            return Line("[거부]", peer, "선생님 비밀번호 5번 틀림");
        case LimitKind::TeacherCommand:
            return Line("[거부]", peer, "선생님 로그인 없이 선생님 명령");
        case LimitKind::TeacherMalformed:
            return Line("[무시]", peer, "선생님 메시지의 형식이 잘못됨");
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new kind has no case.
    return {};
}

// The interval runs from the last printed line, because a suppressed one does not touch the stored
// time. With a line at 0 s, those at 30 s and 59 s are dropped and one at 60 s is printed.
void NoteLimit(LimitNotices& notices, LimitKind kind, const std::string& peer,
               const std::string& text, int64_t nowNs) {
    {
        std::lock_guard<std::mutex> lock(notices.mutex);
        // Kind and peer together form the key, so one address can still get lines of different
        // kinds within the same minute.
        auto key = std::make_pair(kind, peer);
        auto it = notices.lastNoticeNs.find(key);
        if (it != notices.lastNoticeNs.end() && nowNs - it->second < kLimitNoticeIntervalNs)
            return;
        // Sweeps only when a line is about to be printed, so suppressed calls cost just the
        // lookup.
        if (notices.lastNoticeNs.size() > kSweepAbove)
            SweepOld(notices, nowNs);
        // Stored before the mutex is released, so of two threads noting the same limit at once
        // only one prints.
        notices.lastNoticeNs[key] = nowNs;
    }
    // Called after the lock is gone, so the two mutexes, this one and the console queue's, are
    // never held together here.
    ConsoleLog(text);
}
