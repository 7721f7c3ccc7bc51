// SPDX-License-Identifier: GPL-3.0-or-later
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the Winsock headers first.
#include <iphlpapi.h>

#include <vector>

#include "net/LocalInterfaces.h"

namespace {

// Windows reports no broadcast address, only the prefix length; the directed
// broadcast is the address with all host bits set. /31 and /32 have none.
void AddBroadcast(LocalInterface& entry, unsigned prefixLength) {
    if (prefixLength == 0 || prefixLength > 30)
        return;
    uint32_t hostBits = 0xFFFFFFFFu >> prefixLength;
    entry.broadcast = entry.address | hostBits;
    entry.hasBroadcast = true;
}

// The adapters' list, grown until it fits (adapters may appear between
// calls); empty on failure.
std::vector<unsigned char> AdapterList() {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<unsigned char> buffer(size);
        auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        ULONG status = ::GetAdaptersAddresses(AF_INET, flags, nullptr, list, &size);
        if (status == ERROR_SUCCESS)
            return buffer;
        if (status != ERROR_BUFFER_OVERFLOW)
            break;
    }
    return {};
}

}  // namespace

std::vector<LocalInterface> LocalIPv4Interfaces() {
    std::vector<LocalInterface> result;
    std::vector<unsigned char> buffer = AdapterList();
    if (buffer.empty())
        return result;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET)
                continue;
            LocalInterface entry{};
            entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            if (adapter->IfType != IF_TYPE_PPP)
                AddBroadcast(entry, unicast->OnLinkPrefixLength);
            result.push_back(entry);
        }
    }
    return result;
}
