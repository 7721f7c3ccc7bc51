// SPDX-License-Identifier: GPL-3.0-or-later
// How many connections the server takes: in all, and from one address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

constexpr size_t kMaxConnectionsPerAddress = 64;
// Descriptors kept free of sessions: the listener, discovery, standard
// streams, syslog, and the accept of a connection that is then refused.
constexpr uint64_t kReservedDescriptors = 32;

struct ConnectionLimits {
    size_t sessionLimit = 0;
    size_t perAddressLimit = kMaxConnectionsPerAddress;

    std::mutex mutex;  // guards the counters
    size_t sessions = 0;
    std::map<std::string, size_t, std::less<>> byAddress;
};

// The process's own limits, one backend per platform (ProcessLimits*.cpp).
// Raises the soft descriptor limit to the hard one; the limit now in force.
uint64_t RaiseDescriptorLimit();

// The soft limit on threads of this user, or 0 when there is none.
uint64_t ThreadLimit();

// Sessions the limits allow: each costs two descriptors (its socket, and
// room for the accepts and refusals around it) and two threads. A thread
// limit of 0 means none.
size_t SessionLimitFor(uint64_t descriptors, uint64_t threads);

// The limits for this process, after raising its descriptor limit.
ConnectionLimits& ServerLimits();

enum class Admission { Admitted, ServerFull, AddressFull };

// Counts a new connection from peer unless a limit is reached.
Admission AdmitConnection(ConnectionLimits& limits, const std::string& peer);

// Forgets an admitted connection once it has ended.
void ReleaseConnection(ConnectionLimits& limits, const std::string& peer);
