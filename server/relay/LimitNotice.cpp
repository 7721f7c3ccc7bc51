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

std::string LimitNoticeText(LimitKind kind, const std::string& peer, size_t sessionLimit) {
    switch (kind) {
        case LimitKind::ServerFull:
            return "[거부] " + peer + " - 최대 동시 접속 수(" + std::to_string(sessionLimit) +
                   ") 초과\n";
        case LimitKind::AddressFull:
            return "[거부] " + peer + " - 한 주소의 동시 접속 수(" +
                   std::to_string(kMaxConnectionsPerAddress) + ") 초과\n";
        case LimitKind::StalledMessage:
            return "[끊김] " + peer + " - 메시지가 중간에 60초 동안 멈춤\n";
        case LimitKind::PayloadBudget:
            return "[끊김] " + peer + " - 수신 메모리 한도 초과\n";
        case LimitKind::SlowMessage:
            return "[끊김] " + peer + " - 메시지가 너무 느리게 도착함\n";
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
