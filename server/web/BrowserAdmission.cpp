// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/BrowserAdmission.h"

#include <sys/socket.h>

namespace {

// Mutex held. Takes the place of the oldest unfinished connection and shuts
// its socket down, which ends it; its peer, or empty when every place holds
// an open page.
std::string EvictOldestUnfinished(BrowserAdmission& admission) {
    for (auto it = admission.places.begin(); it != admission.places.end(); ++it) {
        if (it->second.page)
            continue;
        std::string peer = it->second.peer;
        if (it->second.fd >= 0)
            ::shutdown(it->second.fd, SHUT_RDWR);
        auto counts = admission.byAddress.find(peer);
        if (--counts->second.handshakes == 0 && counts->second.pages == 0)
            admission.byAddress.erase(counts);
        admission.places.erase(it);
        return peer;
    }
    return {};
}

}  // namespace

BrowserAdmit AdmitBrowser(BrowserAdmission& admission, const std::string& peer) {
    BrowserAdmit admit;
    std::lock_guard<std::mutex> lock(admission.mutex);
    auto counts = admission.byAddress.find(peer);
    if (counts != admission.byAddress.end() &&
        counts->second.handshakes >= kMaxBrowserHandshakesPerAddress) {
        admit.refusal = LimitKind::BrowserHandshakes;
        admit.limit = kMaxBrowserHandshakesPerAddress;
        return admit;
    }
    if (admission.places.size() >= admission.connectionLimit) {
        admit.evicted = EvictOldestUnfinished(admission);
        if (admit.evicted.empty()) {
            admit.refusal = LimitKind::BrowserFull;
            admit.limit = admission.connectionLimit;
            return admit;
        }
    }
    admit.id = ++admission.lastId;
    admission.places[admit.id] = BrowserPlace{peer, -1, false};
    ++admission.byAddress[peer].handshakes;
    return admit;
}

bool AttachBrowserSocket(BrowserAdmission& admission, uint64_t id, int fd) {
    std::lock_guard<std::mutex> lock(admission.mutex);
    auto it = admission.places.find(id);
    if (it == admission.places.end())
        return false;
    it->second.fd = fd;
    return true;
}

bool AdmitBrowserPage(BrowserAdmission& admission, uint64_t id) {
    std::lock_guard<std::mutex> lock(admission.mutex);
    auto it = admission.places.find(id);
    if (it == admission.places.end())
        return false;
    auto& counts = admission.byAddress[it->second.peer];
    if (counts.pages >= kMaxBrowserPagesPerAddress)
        return false;
    --counts.handshakes;
    ++counts.pages;
    it->second.page = true;
    return true;
}

void ReleaseBrowser(BrowserAdmission& admission, uint64_t id) {
    std::lock_guard<std::mutex> lock(admission.mutex);
    auto it = admission.places.find(id);
    if (it == admission.places.end())
        return;
    auto counts = admission.byAddress.find(it->second.peer);
    if (it->second.page) {
        --counts->second.pages;
    } else {
        --counts->second.handshakes;
    }
    if (counts->second.handshakes == 0 && counts->second.pages == 0)
        admission.byAddress.erase(counts);
    admission.places.erase(it);
}

void NoteBrowserLimit(RelayHub& hub, LimitKind kind, const std::string& peer, size_t number) {
    NoteLimit(hub.notices, kind, peer, LimitNoticeText(kind, peer, number), HubNow(hub));
}
