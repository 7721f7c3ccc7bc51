// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

// Owns the connection to the server for the life of the process.
void NetworkThread();

// What one message from the server does to the shared state; the network
// thread calls it for every message it reads.
void HandleServerMessage(uint8_t type, const std::vector<uint8_t>& payload);
