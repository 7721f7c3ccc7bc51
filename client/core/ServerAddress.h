// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the server before each connection attempt: a UDP broadcast answered
// by the server, else server_ip.txt beside the program, else this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ServerAddress {
    std::string address;  // dotted-decimal IPv4, never empty
    std::string label;    // "자동 탐색", "server_ip.txt" or "기본값" (UTF-8)
};

ServerAddress ResolveServerAddress();

// A locked lab's resolution, where an answer to discovery proves nothing
// (only the lab handshake does): every host that answered the probe within
// its wait, in the order they answered, then server_ip.txt's address, then
// 127.0.0.1, each address once.
std::vector<ServerAddress> ResolveServerCandidates();

// Every host that answered within the first attempt's wait that had an
// answer, each address once, in the order they answered; at most the first
// eight.
std::vector<std::string> DiscoverServers();

// Address of the first host that answered the probe, sent to the limited
// broadcast and to every interface's subnet broadcast, or empty.
std::string DiscoverServer();

// True for exactly the 17 bytes of the server's answer, nothing more or less.
bool IsDiscoveryAnswer(const uint8_t* data, size_t length);

// DiscoverServer and DiscoverServers with one other destination than the
// broadcasts on 9521, so the answer rules can be exercised on loopback.
std::string DiscoverServerAt(const char* destination, uint16_t port);
std::vector<std::string> DiscoverServersAt(const char* destination, uint16_t port);

// The validated address on the first line of server_ip.txt in the program's
// own folder, or empty (ServerIpFile.cpp). A file that is there but gives no
// address is logged with the reason.
std::string ReadServerIpFile();

// The same for a server_ip.txt in the given folder (ending in its separator).
std::string ReadServerIpFileIn(const std::string& folder);

// The file ReadServerIpFile reads, links followed: on an installed Linux
// machine the program folder's link leads to /etc/vantrel/server_ip.txt.
// "server_ip.txt" alone when the program folder is unknown.
std::string ServerIpFilePath();
std::string ServerIpFilePathIn(const std::string& folder);

// The first-line rules applied to a file's whole contents (UTF-8, or UTF-16
// after its byte-order mark); when they give no address, problem says why,
// in ASCII.
std::string ParseServerIpText(const std::string& contents, std::string& problem);
std::string ParseServerIpText(const std::string& contents);

// Folder of the running program, ending in its separator, or empty when
// unknown.
std::string ProgramFolder();

// "서버 주소: " + address + " (" + label + ")"
std::string ServerLabelText(const ServerAddress& server);
