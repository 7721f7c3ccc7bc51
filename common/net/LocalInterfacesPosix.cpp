// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "net/LocalInterfaces.h"

namespace {

uint32_t HostOrder(const sockaddr* address) {
    return address != nullptr && address->sa_family == AF_INET
               ? ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr)
               : 0;
}

// The subnet's broadcast from the netmask, which the kernel always routes as
// a broadcast: an address added without "brd" has no broadcast address of
// its own (getifaddrs then repeats the address itself). /31 and /32 have none.
void AddBroadcast(LocalInterface& entry, const ifaddrs& source) {
    uint32_t hostBits = ~HostOrder(source.ifa_netmask);
    if ((source.ifa_flags & IFF_BROADCAST) == 0 || source.ifa_netmask == nullptr || hostBits < 3)
        return;
    entry.broadcast = entry.address | hostBits;
    entry.hasBroadcast = true;
}

}  // namespace

std::vector<LocalInterface> LocalIPv4Interfaces() {
    std::vector<LocalInterface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        LocalInterface found{};
        found.address = HostOrder(entry->ifa_addr);
        AddBroadcast(found, *entry);
        result.push_back(found);
    }
    ::freeifaddrs(list);
    return result;
}
