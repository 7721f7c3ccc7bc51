// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's own IPv4 interfaces, asked of the system (getifaddrs in
// LocalInterfacesPosix.cpp, GetAdaptersAddresses in LocalInterfacesWin32.cpp):
// the server lists its addresses, the client probes every subnet for a server.
#pragma once

#include <cstdint>
#include <vector>

struct LocalInterface {
    uint32_t address;    // host byte order
    uint32_t broadcast;  // the subnet's directed broadcast, host byte order
    bool hasBroadcast;   // false on point-to-point links and /31, /32 prefixes
};

// One entry per IPv4 address of the interfaces that are up, loopback left
// out, in interface order.
std::vector<LocalInterface> LocalIPv4Interfaces();
