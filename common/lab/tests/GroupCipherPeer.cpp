// SPDX-License-Identifier: GPL-3.0-or-later
// group_cipher_peer: the group key's SRTP of this build in a process of its
// own, for the test that pairs libsrtp2 (Linux) with the Windows code under
// Wine (LabWineInteropTest.cpp).
//   group_cipher_peer KEYHEX COMMANDFILE
// One sending and one receiving end under the key; each line of the file is
//   seal FLOW HEX | open FLOW HEX | seal-control HEX | open-control HEX
// and gets one line back: "answer: ok HEX" (the packet after the call) or
// "answer: refused".
// Exit code 0 when every line was understood.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "LabTestSupport.h"
#include "lab/GroupCipher.h"

namespace {

bool Apply(GroupCipher& sender, GroupCipher& receiver, const std::string& verb, int flow,
           std::vector<uint8_t>& packet) {
    if (verb == "seal")
        return SealGroupPacket(sender, flow, packet);
    if (verb == "open")
        return OpenGroupPacket(receiver, flow, packet);
    if (verb == "seal-control")
        return SealGroupControl(sender, packet);
    return OpenGroupControl(receiver, packet);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: group_cipher_peer KEYHEX COMMANDFILE\n");
        return 2;
    }
    const std::vector<uint8_t> key = FromHex(argv[1]);
    GroupCipherPtr sender = OpenGroupCipher(key, true), receiver = OpenGroupCipher(key, false);
    std::ifstream commands(argv[2]);
    if (!sender || !receiver || !commands) {
        std::printf("cannot start: %s\n", !commands ? "no command file" : "no cipher");
        return 1;
    }
    std::string line;
    while (std::getline(commands, line)) {
        std::istringstream words(line);
        std::string verb, hex;
        int flow = 0;
        words >> verb;
        if (verb == "seal" || verb == "open")
            words >> flow;
        words >> hex;
        if (verb != "seal" && verb != "open" && verb != "seal-control" && verb != "open-control")
            return 2;
        std::vector<uint8_t> packet = FromHex(hex);
        if (Apply(*sender, *receiver, verb, flow, packet))
            std::printf("answer: ok %s\n", ToHex(packet).c_str());
        else
            std::printf("answer: refused\n");
    }
    std::fflush(stdout);
    return 0;
}
