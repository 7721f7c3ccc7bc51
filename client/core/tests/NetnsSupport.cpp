// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetnsSupport.h"

#include <filesystem>

#include "RunProgram.h"

bool RunIp(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    std::string ignored;
    return RunProgram(args, "", ignored);
}

void DeleteNetworkNamespaces(const std::vector<std::string>& names) {
    for (const std::string& ns : names) {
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
