#include <winsock2.h>
#include <ws2tcpip.h>

#include "relay/LocalAddresses.h"

// Windows resolves its own host name to the addresses of its interfaces
// (never to a loopback alias), so the resolver's answer is the list.
std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> result;
    char name[256] = {};
    if (::gethostname(name, sizeof(name)) != 0)
        return result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0)
        return result;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr)
            result.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return result;
}
