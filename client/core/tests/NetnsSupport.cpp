// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetnsSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "RunProgram.h"

// Builds test networks by running one ip command after another. Each set-up step returns whether
// it worked, and the && chains stop at the first failure, leaving what was already made for
// DeleteNetworkNamespaces to remove.
bool RunIp(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    std::string ignored;
    return RunProgram(args, "", ignored);
}

void DeleteNetworkNamespaces(const std::vector<std::string>& names) {
    for (const std::string& ns : names) {
        // A set-up that failed early may not have made every name.
        if (std::filesystem::exists("/run/netns/" + ns))
            RunIp({"netns", "del", ns});
    }
}

bool SetUpMachine(const std::string& ns, const std::string& address, bool defaultRoute) {
    return RunIp({"-n", ns, "link", "set", "lo", "up"}) &&
           RunIp({"-n", ns, "addr", "add", address, "dev", "eth0"}) &&
           RunIp({"-n", ns, "link", "set", "eth0", "up"}) &&
           (!defaultRoute || RunIp({"-n", ns, "route", "add", "default", "dev", "eth0"}));
}

bool AttachToSwitch(const std::string& switchNs, const std::string& ns, const std::string& port,
                    const std::string& address) {
    // The peer end is created directly in ns under the name eth0, which is the name SetUpMachine
    // expects.
    return RunIp({"-n", switchNs, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                  "netns", ns}) &&
           RunIp({"-n", switchNs, "link", "set", port, "master", "br0", "up"}) &&
           SetUpMachine(ns, address);
}

int RunNamespaceTests(int argc, char** argv, const std::string& firstNs, const char* what,
                      const std::vector<std::string>& names) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::geteuid() != 0 || !RunIp({"netns", "add", firstNs})) {
        std::printf(
            "SKIP: cannot create network namespaces here (needs root and `ip netns`); %s was "
            "not run\n",
            what);
        // RUN_ALL_TESTS returns 0 or 1, so 77 tells a skipped run from a passed or failed one.
        // Nothing needs deleting, as firstNs was not added.
        return 77;
    }
    int result = RUN_ALL_TESTS();
    DeleteNetworkNamespaces(names);
    return result;
}
