// SPDX-License-Identifier: GPL-3.0-or-later
// Asks the network whether a server answers discovery, with the client's own
// probe, up to three times as a client's first attempts would. Prints the
// answering address and exits 0, or exits 1 when nobody answered. Used by
// run.sh to keep a lab to one server; it is not installed.
#include <cstdio>
#include <string>

#include "core/ServerAddress.h"
#include "process/ProgramOptions.h"

int main(int argc, char** argv) {
    const ToolOptions options = {
        .help =
            "Asks the network up to three times whether a server answers discovery (UDP\n"
            "port 9521). Prints the answering address and exits 0, or exits 1 when\n"
            "nobody answered.\n",
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0)
        return answered;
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
