// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the client's network thread with the lab key it finds at start
// ($VANTREL_LAB_KEY) until it is connected, then prints the server label and
// exits 0; exits 1 when no connection was made within the seconds given
// (default 60). Tests run it from a copy beside a server_ip.txt of their own,
// in the network namespace of a lab machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/ClientLab.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"
#include "core/ServerAddress.h"
#include "net/Sockets.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    StartSockets();  // as the Client does: no SIGPIPE from the channel's writes
    clientState.lab = ChooseClientLab("", ProgramFolder());
    std::thread network(NetworkThread);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!clientState.connected && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool connected = clientState.connected;
    if (connected)
        std::printf("%s\n", CopyServerLabel().c_str());
    clientState.running = false;
    ShutdownServerSocket();
    network.join();
    return connected ? 0 : 1;
}
