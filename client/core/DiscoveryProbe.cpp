// Asks the network whether a server answers discovery, with the client's own
// probe, up to three times as a client's first attempts would. Prints the
// answering address and exits 0, or exits 1 when nobody answered. Used by
// run.sh to keep a lab to one server; it is not installed.
#include <cstdio>
#include <string>

#include "core/ServerAddress.h"

int main() {
    constexpr int kTries = 3;
    for (int i = 0; i < kTries; ++i) {
        std::string address = DiscoverServer();
        if (!address.empty()) {
            std::printf("%s\n", address.c_str());
            return 0;
        }
    }
    return 1;
}
