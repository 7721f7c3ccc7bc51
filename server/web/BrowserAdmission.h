// SPDX-License-Identifier: GPL-3.0-or-later
// Which connections the browser ports take, apart from the stream
// protocol's: at most kMaxBrowserConnections in all, and from one address at
// most so many unfinished ones (before their WebSocket: a TLS handshake, a
// request, a kept-alive page load) and so many open pages. When all places
// are taken, the oldest unfinished connection gives its place to the new
// one; open pages are never pushed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "relay/LimitNotice.h"
#include "relay/RelayHub.h"
#include "web/BrowserViewers.h"

// A browser opens up to 6 connections to load a page; a few tabs fit.
constexpr size_t kMaxBrowserHandshakesPerAddress = 16;
constexpr size_t kMaxBrowserPagesPerAddress = 16;

struct BrowserPlace {
    std::string peer;
    int fd = -1;  // shut down when the place is taken; -1 until the connection runs
    bool page = false;
};

struct BrowserAdmission {
    size_t connectionLimit = kMaxBrowserConnections;

    struct Counts {
        size_t handshakes = 0;
        size_t pages = 0;
    };
    std::mutex mutex;  // guards the fields below
    uint64_t lastId = 0;
    std::map<uint64_t, BrowserPlace> places;  // by id: the oldest first
    std::map<std::string, Counts, std::less<>> byAddress;
};

struct BrowserAdmit {
    uint64_t id = 0;  // 0: refused
    LimitKind refusal = LimitKind::BrowserFull;
    size_t limit = 0;     // the limit refusal names
    std::string evicted;  // whose unfinished connection gave its place, if any
};

// Takes a new unfinished connection from peer unless a limit refuses it.
BrowserAdmit AdmitBrowser(BrowserAdmission& admission, const std::string& peer);

// The socket to shut down should the connection lose its place; false when
// it has lost it already. fd must stay open until ReleaseBrowser.
bool AttachBrowserSocket(BrowserAdmission& admission, uint64_t id, int fd);

// Counts the connection as an open page from now on; false when its
// address has its most open pages (it then stays unfinished).
bool AdmitBrowserPage(BrowserAdmission& admission, uint64_t id);

// Forgets the connection, which has ended or lost its place.
void ReleaseBrowser(BrowserAdmission& admission, uint64_t id);

// The console line for a refusal or a closing on the browser ports, at most
// one a minute per kind and address, as the stream protocol port prints its
// own.
void NoteBrowserLimit(RelayHub& hub, LimitKind kind, const std::string& peer, size_t number);
