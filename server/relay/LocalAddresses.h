// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Dotted IPv4 addresses of the interfaces that are up, loopback left out, in
// interface order. The host name often resolves to 127.0.1.1, which no other
// machine of the lab could use, so the interfaces are asked instead.
std::vector<std::string> LocalIPv4Addresses();

// One "   - 이 PC의 IP: " line per address, each followed by its browser
// viewer addresses (http on 9522, https on 9523) when the server serves
// browsers; none when there are no addresses.
void PrintLocalAddresses(bool browserViewers);
