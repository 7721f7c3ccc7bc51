// SPDX-License-Identifier: GPL-3.0-or-later
#include "FanoutReaders.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "protocol/Protocol.h"
#include "relay/MonotonicClock.h"

namespace {

// Feeds received bytes through the frame parser of one connection.
struct Pending {
    // Samples gathered by one reader thread without a lock; Publish moves them to the shared lists
    // in batches.
    std::vector<int64_t> all;
    std::vector<int64_t> key;
    std::vector<std::pair<int64_t, int64_t>> stamped;
};

// Resumes wherever the previous call stopped, because a recv may end inside a header or a payload
// and may also hold several frames. All progress is kept in the connection, so the caller can
// reuse its buffer at once.
void Consume(FanoutReaders& readers, FanoutReaders::Connection& c, const uint8_t* p, size_t n,
             Pending& latencies) {
    while (n > 0) {
        if (c.headerGot < kFrameHeaderSize) {
            size_t take = std::min(n, kFrameHeaderSize - c.headerGot);
            std::memcpy(c.header + c.headerGot, p, take);
            c.headerGot += take;
            p += take;
            n -= take;
            if (c.headerGot < kFrameHeaderSize)
                return;
            c.length = UnpackFrameHeader(c.header).length;
            c.payloadGot = 0;
        }
        // Zero when the buffer ended with the header. The code still runs on to the completion
        // check, so a frame with an empty payload finishes here without waiting for more bytes.
        size_t take = std::min<size_t>(n, c.length - c.payloadGot);
        // Only the first 13 bytes (5 + 8) are kept. With 10 already there and 100 arriving, 3 are
        // copied and the other 97 are just counted.
        if (c.payloadGot < sizeof(c.stamp)) {
            size_t stampTake = std::min(take, sizeof(c.stamp) - c.payloadGot);
            std::memcpy(c.stamp + c.payloadGot, p, stampTake);
        }
        c.payloadGot += static_cast<uint32_t>(take);
        p += take;
        n -= take;
        if (c.payloadGot == c.length) {
            // The next byte starts a new header; length and stamp stay usable below until then.
            c.headerGot = 0;
            // A payload shorter than the stamp buffer would leave bytes of an earlier frame in it,
            // so it is not counted.
            if (c.header[4] == static_cast<uint8_t>(MessageType::VideoData) &&
                c.length >= sizeof(c.stamp)) {
                int64_t now = MonotonicNs();
                int64_t sent;
                // Copied bytewise because offset 5 is not aligned for an int64_t. The sender must
                // write the stamp in host byte order and from the same clock as MonotonicNs, or
                // the difference means nothing.
                std::memcpy(&sent, c.stamp + kStampOffset, sizeof(sent));
                readers.bytes += c.length;
                readers.messages += 1;
                readers.lastReceiveNs = now;
                if (readers.recordLatency) {
                    latencies.all.push_back(now - sent);
                    latencies.stamped.emplace_back(sent, now - sent);
                    if (c.stamp[0] & 1)
                        latencies.key.push_back(now - sent);
                }
            }
        }
    }
}

// Clearing keeps the capacity of the batch, so later rounds seldom allocate.
void Publish(FanoutReaders& readers, Pending& latencies) {
    std::lock_guard<std::mutex> lock(readers.latencyMutex);
    readers.latenciesNs.insert(readers.latenciesNs.end(), latencies.all.begin(),
                               latencies.all.end());
    readers.keyLatenciesNs.insert(readers.keyLatenciesNs.end(), latencies.key.begin(),
                                  latencies.key.end());
    readers.stampedLatenciesNs.insert(readers.stampedLatenciesNs.end(), latencies.stamped.begin(),
                                      latencies.stamped.end());
    latencies.stamped.clear();
    latencies.all.clear();
    latencies.key.clear();
}

void ReaderLoop(FanoutReaders& readers, int epollFd) {
    std::vector<uint8_t> buffer(1 << 20);
    Pending latencies;
    epoll_event events[64];
    while (readers.running) {
        // The 50 ms timeout lets an idle thread notice that running was cleared.
        int count = ::epoll_wait(epollFd, events, 64, 50);
        for (int i = 0; i < count; ++i) {
            auto* c = static_cast<FanoutReaders::Connection*>(events[i].data.ptr);
            // One read per event is enough: epoll is level-triggered here and reports the socket
            // again while data remains.
            ssize_t n = ::recv(c->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0)
                Consume(readers, *c, buffer.data(), static_cast<size_t>(n), latencies);
            // A socket closed by its peer stays readable, so leaving it registered would wake the
            // loop endlessly.
            if (n == 0)
                ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
        }
        // Publishes a large batch, or a smaller one once a wait passes with no event, which keeps
        // the mutex rarely taken.
        if (latencies.all.size() > 4096 || (count == 0 && !latencies.all.empty())) {
            Publish(readers, latencies);
        }
    }
    Publish(readers, latencies);
}

}  // namespace

// Sockets are dealt out in turn: with 5 sockets and 2 threads, the first gets 0, 2 and 4. Each has
// one thread, so its parser state needs no lock. With sockets given, threadCount must be at least
// 1.
void StartReaders(FanoutReaders& readers, const std::vector<int>& sockets, int threadCount) {
    for (int i = 0; i < threadCount; ++i)
        readers.epollFds.push_back(::epoll_create1(0));
    for (size_t i = 0; i < sockets.size(); ++i) {
        auto c = std::make_unique<FanoutReaders::Connection>();
        c->fd = sockets[i];
        epoll_event event{};
        event.events = EPOLLIN;
        // The pointer stays valid while the list grows, since only the unique_ptr moves, not the
        // Connection.
        event.data.ptr = c.get();
        ::epoll_ctl(readers.epollFds[i % threadCount], EPOLL_CTL_ADD, c->fd, &event);
        readers.connections.push_back(std::move(c));
    }
    for (int fd : readers.epollFds)
        readers.threads.emplace_back(ReaderLoop, std::ref(readers), fd);
}

// Joins before closing, as the threads still wait on the epoll descriptors. The viewer sockets are
// left open for the caller to close.
void StopReaders(FanoutReaders& readers) {
    readers.running = false;
    for (auto& t : readers.threads)
        t.join();
    for (int fd : readers.epollFds)
        ::close(fd);
}
