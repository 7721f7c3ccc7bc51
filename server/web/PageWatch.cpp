// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/PageWatch.h"

namespace {

// Keeps an open page's idle and stall deadlines on two timers. Setting a timer's expiry cancels
// its pending wait, so arming it again replaces the old deadline, and each handler holds the watch
// alive until it has run.
void Arm(const std::shared_ptr<PageWatch>& watch, boost::asio::steady_timer& timer,
         std::chrono::seconds after, LimitKind kind) {
    timer.expires_after(after);
    timer.async_wait([watch, kind](const boost::system::error_code& ec) {
        // A deadline that passed just as the watch stopped is ignored.
        if (!ec && !watch->stopped)
            watch->expired(kind);
    });
}

}  // namespace

void StartPageWatch(const std::shared_ptr<PageWatch>& watch) {
    Arm(watch, watch->idle, watch->deadlines.pageIdle, LimitKind::BrowserPageIdle);
}

void NotePageData(const std::shared_ptr<PageWatch>& watch, bool messageDone) {
    if (watch->stopped)
        return;
    Arm(watch, watch->idle, watch->deadlines.pageIdle, LimitKind::BrowserPageIdle);
    // Armed only at a message's first piece, so a page trickling bytes cannot push the stall
    // deadline back.
    if (!messageDone && !watch->halfway)
        Arm(watch, watch->stall, watch->deadlines.stalledMessage, LimitKind::StalledMessage);
    if (messageDone && watch->halfway)
        watch->stall.cancel();
    watch->halfway = !messageDone;
}

void StopPageWatch(PageWatch& watch) {
    watch.stopped = true;
    watch.idle.cancel();
    watch.stall.cancel();
}
