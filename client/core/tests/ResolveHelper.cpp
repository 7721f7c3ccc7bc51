// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the result of one server address resolution as "address<TAB>label",
// so tests can run it from a copy placed beside a server_ip.txt of their own.
#include <cstdio>

#include "core/ServerAddress.h"

int main() {
    ServerAddress server = ResolveServerAddress();
    std::printf("%s\t%s\n", server.address.c_str(), server.label.c_str());
    return 0;
}
