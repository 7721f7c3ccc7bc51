// SPDX-License-Identifier: GPL-3.0-or-later
// A classroom of network namespaces for the multicast stream's test and
// benchmark: a switch (a bridge in a namespace of its own), the server at
// 10.214.0.1, the presenter at .2 and viewers 1..n at .11 on, each joined to
// the bridge by a veth pair; programs started inside them, nftables rules
// at a viewer's input, and what the room's tools print, read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr char kRoomServerIp[] = "10.214.0.1";
constexpr char kRoomGroup[] = "239.214.0.1:9524";

struct Room {
    std::string prefix;  // unique to the process
    int viewers = 0;
    std::string Switch() const { return prefix + "sw"; }
    std::string Server() const { return prefix + "sv"; }
    std::string Presenter() const { return prefix + "pr"; }
    std::string Viewer(int i) const { return prefix + "v" + std::to_string(i); }
    std::vector<std::string> Namespaces() const;
};

// The bridge and every machine; false when a step failed.
bool BuildRoom(const Room& room);

// Room for viewers 1..n at .11 on in the /24.
constexpr int kMostRoomViewers = 240;

// A rule at ns's input for the group's datagrams ("drop", or a random share
// "numgen random mod 100 < 2 drop"), and its removal.
bool FilterGroup(const std::string& ns, const std::string& verdict);
bool UnfilterGroup(const std::string& ns);
// A rule at ns's input for every packet that matches ("ip saddr 10.214.0.1
// numgen random mod 100 < 2 drop"); removed by UnfilterGroup as well.
bool FilterInput(const std::string& ns, const std::string& rule);

// The server's link to the switch as a slower one: its eth0 sends at most
// rate ("100mbit") through a token bucket, with a queue of a NIC's 1000
// full frames behind it.
bool ShapeServerLink(const Room& room, const std::string& rate);
// The switch is the kernel's bridge: every copy of a group's datagram
// would be taken in on the one processor that the sender ran on, as if the
// switch were as slow as one processor. Each viewer's port takes its copies
// in on a processor of its own (receive packet steering), the server's port
// on another; false when a step failed.
bool SpreadRoomReceivers(const Room& room, int processors);
// Packets the server's link dropped so far (its queue was full).
uint64_t ServerLinkDrops(const Room& room);

// args run inside ns (empty: this process's namespace; args[0] a full path)
// with stdout to output; dies with the caller.
pid_t StartIn(const std::string& ns, const std::string& output, std::vector<std::string> args);
// True when it exits with 0 within the time; else it is killed.
bool ExitsWithin(pid_t pid, int seconds);
// Killed now, for a program that would run on.
void StopNow(pid_t pid);
int64_t NowMs();

// What the server sends, counted at its output (IP bytes): to the group,
// and over TCP to everybody but the presenter (video, repairs, control).
struct ServerEgress {
    uint64_t group = 0;
    uint64_t groupFec = 0;  // of which the FEC parity packets (the group's ports + 2 and + 4)
    uint64_t tcp = 0;
};
bool CountServerEgress(const Room& room);
ServerEgress ReadServerEgress(const Room& room);

// Bytes sent by ns's eth0 so far.
uint64_t TransmittedBytes(const std::string& ns);

struct Picture {
    std::string hash;
    bool keyframe = false;
    bool fromGroup = false;
    int64_t ms = 0;
};

// The presenter's "U" and a viewer's "V" and last "S" lines.
struct ToolOutput {
    std::vector<Picture> pictures;
    std::map<std::string, long> counts;
    int keyframeRequests = -1;  // the presenter's "K" line
};
ToolOutput ReadToolOutput(const std::string& path);
