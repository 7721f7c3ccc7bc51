// SPDX-License-Identifier: GPL-3.0-or-later
// Viewer sockets read by a few epoll threads that parse the stream and
// record, for every VideoData, its size and its latency from the send time
// stamped into the payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/Protocol.h"

// The payload offset of the send time stamp (after the video header).
constexpr size_t kStampOffset = 5;

struct FanoutReaders {
    // Parser state of one viewer socket; only the stamp of a payload is kept.
    struct Connection {
        int fd = -1;
        uint8_t header[kFrameHeaderSize];
        size_t headerGot = 0;
        uint32_t length = 0;
        uint32_t payloadGot = 0;
        uint8_t stamp[kStampOffset + 8];
    };
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::thread> threads;
    std::vector<int> epollFds;
    std::atomic<bool> running{true};
    std::atomic<uint64_t> bytes{0};     // VideoData payload bytes received in full
    std::atomic<uint64_t> messages{0};  // VideoData messages received in full
    std::atomic<int64_t> lastReceiveNs{0};
    std::mutex latencyMutex;
    std::vector<int64_t> latenciesNs;                             // every VideoData
    std::vector<int64_t> keyLatenciesNs;                          // keyframes only
    std::vector<std::pair<int64_t, int64_t>> stampedLatenciesNs;  // (send stamp, latency)
    std::atomic<bool> recordLatency{true};
};

void StartReaders(FanoutReaders& readers, const std::vector<int>& sockets, int threadCount);
void StopReaders(FanoutReaders& readers);
