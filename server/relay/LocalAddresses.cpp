#include "relay/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <string>

#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"

std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
            result.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return result;
}

void PrintLocalAddresses() {
    for (const auto& address : LocalIPv4Addresses()) {
        ConsoleLog("   - 이 PC의 IP: " + address + "\n");
        ConsoleLog("   - 브라우저로 보기: http://" + address + ":" +
                   std::to_string(kHttpViewerPort) + "/  https://" + address + ":" +
                   std::to_string(kHttpsViewerPort) + "/\n");
    }
}
