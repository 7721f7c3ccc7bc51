// SPDX-License-Identifier: GPL-3.0-or-later
// The two deadlines of an open page, on its connection's io_context: the
// page sends something within every pageIdle (it pings every 20 s), and a
// message it starts arrives whole within stalledMessage, as on 9520.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "relay/LimitNotice.h"
#include "web/BrowserViewers.h"

struct PageWatch {
    boost::asio::steady_timer idle;
    boost::asio::steady_timer stall;
    BrowserDeadlines deadlines;
    // Called on the connection's thread when a deadline passes, with
    // BrowserPageIdle or StalledMessage; it closes the connection.
    std::function<void(LimitKind)> expired;
    bool halfway = false;  // a message has begun and not ended
    bool stopped = false;

    PageWatch(boost::asio::io_context& io, BrowserDeadlines limits,
              std::function<void(LimitKind)> onExpired)
        : idle(io), stall(io), deadlines(limits), expired(std::move(onExpired)) {}
};

// Starts the idle deadline.
void StartPageWatch(const std::shared_ptr<PageWatch>& watch);

// Some of a message arrived, all of it when messageDone: the idle deadline
// starts again, and the stall deadline runs while the message is unfinished.
void NotePageData(const std::shared_ptr<PageWatch>& watch, bool messageDone);

// Cancels both deadlines for good; the io_context then runs out of work.
void StopPageWatch(PageWatch& watch);
