#include "relay/LimitNotice.h"

#include "relay/ConnectionLimits.h"
#include "relay/ConsoleLog.h"

namespace {

// Entries older than the interval are swept once the map grows past this.
constexpr size_t kSweepAbove = 4096;

void SweepOld(LimitNotices& notices, int64_t nowNs) {
    auto& last = notices.lastNoticeNs;
    for (auto it = last.begin(); it != last.end();) {
        if (nowNs - it->second >= kLimitNoticeIntervalNs) {
            it = last.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

std::string LimitNoticeText(LimitKind kind, const std::string& peer, size_t number) {
    const std::string count = "(" + std::to_string(number) + ") 초과\n";
    const std::string seconds = std::to_string(number) + "초";
    switch (kind) {
        case LimitKind::ServerFull:
            return "[거부] " + peer + " - 최대 동시 접속 수" + count;
        case LimitKind::AddressFull:
            return "[거부] " + peer + " - 한 주소의 동시 접속 수(" +
                   std::to_string(kMaxConnectionsPerAddress) + ") 초과\n";
        case LimitKind::StalledMessage:
            return "[끊김] " + peer + " - 메시지가 중간에 60초 동안 멈춤\n";
        case LimitKind::PayloadBudget:
            return "[끊김] " + peer + " - 수신 메모리 한도 초과\n";
        case LimitKind::SlowMessage:
            return "[끊김] " + peer + " - 메시지가 너무 느리게 도착함\n";
        case LimitKind::BrowserFull:
            return "[거부] " + peer + " - 최대 브라우저 동시 접속 수" + count;
        case LimitKind::BrowserHandshakes:
            return "[거부] " + peer + " - 한 주소의 브라우저 연결 대기 수" + count;
        case LimitKind::BrowserPages:
            return "[거부] " + peer + " - 한 주소의 브라우저 시청 수" + count;
        case LimitKind::BrowserEvicted:
            return "[끊김] " + peer + " - 브라우저 접속이 가득 차 요청을 마치지 않은 연결을 닫음\n";
        case LimitKind::BrowserHandshakeTimeout:
            return "[끊김] " + peer + " - 연결 후 " + seconds + " 안에 요청을 마치지 않음\n";
        case LimitKind::BrowserPageIdle:
            return "[끊김] " + peer + " - 브라우저 화면이 " + seconds +
                   " 동안 아무것도 보내지 않음\n";
    }
    return {};
}

void NoteLimit(LimitNotices& notices, LimitKind kind, const std::string& peer,
               const std::string& text, int64_t nowNs) {
    {
        std::lock_guard<std::mutex> lock(notices.mutex);
        auto key = std::make_pair(kind, peer);
        auto it = notices.lastNoticeNs.find(key);
        if (it != notices.lastNoticeNs.end() && nowNs - it->second < kLimitNoticeIntervalNs)
            return;
        if (notices.lastNoticeNs.size() > kSweepAbove)
            SweepOld(notices, nowNs);
        notices.lastNoticeNs[key] = nowNs;
    }
    ConsoleLog(text);
}
