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

// Joins namespace ns to the bridge br0 in namespace switchNs with a veth pair
// (port on the switch's side, eth0 in ns) and sets it up as SetUpMachine
// does.
bool AttachToSwitch(const std::string& switchNs, const std::string& ns, const std::string& port,
                    const std::string& address);

// The main() of a test that makes namespaces of its own: where they cannot
// be made (needs root and `ip netns`; tried by adding firstNs, which the
// test then uses) it prints a line naming what was not run and returns 77;
// otherwise it runs the tests and deletes the namespaces in names.
int RunNamespaceTests(int argc, char** argv, const std::string& firstNs, const char* what,
                      const std::vector<std::string>& names);
