// SPDX-License-Identifier: GPL-3.0-or-later
// Network namespaces made by a test (needs root and `ip netns`): machines
// joined by veth pairs, with addresses only inside them.
#pragma once

#include <string>
#include <vector>

// Runs /usr/sbin/ip with args; true when it exits with 0.
bool RunIp(std::vector<std::string> args);

// Deletes those of the named namespaces that exist.
void DeleteNetworkNamespaces(const std::vector<std::string>& names);

// Brings up lo and eth0 of namespace ns, gives eth0 the address (with its
// prefix, "10.0.0.2/24") and, unless told not to, a default route, like a lab
// machine with a gateway: the limited broadcast then has a route. Without
// one only the subnet's own broadcast can be sent.
bool SetUpMachine(const std::string& ns, const std::string& address, bool defaultRoute = true);
