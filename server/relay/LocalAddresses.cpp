// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/LocalAddresses.h"

#include <string>

#include "net/LocalInterfaces.h"
#include "protocol/Protocol.h"
#include "net/Sockets.h"
#include "relay/ConsoleLog.h"

std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> result;
    for (const LocalInterface& entry : LocalIPv4Interfaces()) {
        in_addr address{};
        address.s_addr = htonl(entry.address);
        char text[INET_ADDRSTRLEN] = {};
        // An address that cannot be turned into text is left out; the others are still listed.
        if (::inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr)
            result.emplace_back(text);
    }
    return result;
}

void PrintLocalAddresses(bool browserViewers) {
    // The interfaces are read anew on each call, so the lines show the addresses of that moment.
    for (const auto& address : LocalIPv4Addresses()) {
        ConsoleLog("   - 이 PC의 IP: " + address + "\n");
        if (browserViewers)
            ConsoleLog("   - 브라우저로 보기: http://" + address + ":" +
                       std::to_string(kHttpViewerPort) + "/  https://" + address + ":" +
                       std::to_string(kHttpsViewerPort) + "/\n");
    }
}
