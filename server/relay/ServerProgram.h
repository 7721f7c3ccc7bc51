// SPDX-License-Identifier: GPL-3.0-or-later
// Startup and the accept loop of the server program.
#pragma once

#include <cstdint>
#include <string>

#include "relay/ConnectionLimits.h"
#include "relay/RelayHub.h"

// The banner; browserViewers adds the browser addresses to each LAN address,
// labLine (when not empty) tells whether the lab is locked.
void PrintBanner(bool browserViewers, const std::string& labLine = "");

// A TCP socket listening on port on all local addresses, or -1 after
// printing the failure line (socket, bind or listen). Port 0 lets the system
// pick one.
int StartListening(uint16_t port);

// No send coalescing, a 10 s send time-out, and keep-alive probes after 10 s
// of silence every 3 s, so a dead client is found and a stuck one dropped.
void ConfigureClientSocket(int fd);

// Accepts connections for ever, one receiver thread each, refusing those
// over the limits.
[[noreturn]] void AcceptLoop(int listenFd, RelayHub& hub, ConnectionLimits& limits);

struct LockedLab;
// The same for a locked lab: each connection passes lab's gate first.
[[noreturn]] void AcceptLabLoop(int listenFd, RelayHub& hub, ConnectionLimits& limits,
                                LockedLab& lab);

// What a build adds to --help: lines under the ports, and the files it reads
// and writes (empty: none).
struct ServerHelpParts {
    std::string ports;
    std::string files;
};

// What --help prints (Korean and English).
std::string ServerHelpText(const ServerHelpParts& more = {});

// The server's own options.
struct ServerOptions {
    std::string labKey;     // --lab-key FILE
    std::string newLabKey;  // --new-lab-key FILE
    std::string config;     // --config FILE (else DefaultServerConfigPath)
    std::string multicast;  // --multicast GROUP[:PORT]
};

// Takes the server's own options out of argv, leaving the rest (--help,
// --version, anything unknown) for AnswerProgramOptions. False with one line
// in why when an option lacks its value, comes twice or both come together.
bool TakeServerOptions(int& argc, char** argv, ServerOptions& options, std::string& why);

// The usage lines of the server's options.
std::string ServerUsageLine();

// The folder of the running program (where Windows looks for lab.key).
std::string ServerProgramFolder();

// The whole program; returns 1 on a startup failure and never otherwise.
// startMore, when given, starts further services on the hub once the stream
// port listens (the browser viewers), told whether the lab is locked.
int RunServer(const ServerOptions& options = {},
              void (*startMore)(RelayHub&, bool locked) = nullptr);
