// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of every fuzz target into FOLDER/<target>/: real
// access units from the encoder, valid frame streams, hub sessions that walk
// through a share, datagrams, address files, lab key files and the first
// bytes a locked server may meet (a real TLS hello among them).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "TestPictures.h"
#include "lab/LabKey.h"
#include "lab/SecureChannel.h"
#include "protocol/Protocol.h"
#include "protocol/TeacherMessages.h"
#include "rtp/Fec2022.h"
#include "rtp/H264Packetizer.h"
#include "rtp/Nack.h"

namespace {

// Write reads this as the parent of each target's folder, so main must set it before the first
// seed function runs. It may name a folder that does not exist yet, but its own parent must, since
// mkdir makes one level at a time.
std::string root;
// Counts files that were written and closed without error. main prints it even after a failure,
// when it shows how far the run got.
int written = 0;

// The mkdir results are ignored because the folders exist from the second call on. A folder that
// really cannot be made shows up as a failed fopen just below. An existing seed of the same name
// is overwritten.
bool Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string folder = root + "/" + target;
    ::mkdir(root.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short fwrite and the handle is not leaked.
    // Its result counts too, because buffered bytes may reach the disk only here.
    ok = std::fclose(file) == 0 && ok;
    written += ok ? 1 : 0;
    return ok;
}

// Copies by the string's length, so NUL bytes inside it survive. A literal passed directly is
// turned into a std::string first and ends at its first NUL, so a case with a NUL must build its
// string with an explicit length.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// In the calls below, braces give the bytes themselves and parentheses give a count and a value:
// {0} is one zero byte, Bytes{1, 1} is two bytes, and Bytes(5, 1) is five bytes of 1.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

uint8_t T(MessageType type) {
    return static_cast<uint8_t>(type);
}

struct Stream {
    int width, height;
    std::vector<EncodedFrame> frames;
};

// A size for which the encoder gave nothing is left out, so each stream returned holds at least
// one frame. CodecSeeds relies on that when it takes the first record of each.
std::vector<Stream> EncodeStreams() {
    std::vector<Stream> streams;
    // The order matters to the callers: sizes grow, so front() is the smallest picture, used for
    // the frame reader, and back() the largest, used for RTP. The size-changes seed takes the
    // first two.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{160, 90}, std::pair{320, 180}}) {
        Stream s{w, h, EncodeScreenSequence(w, h, 4, {})};
        if (!s.frames.empty())
            streams.push_back(std::move(s));
    }
    return streams;
}

// The picture size goes into each payload along with the frame's own keyframe flag. i is not
// checked and must be below the number of frames.
Bytes Payload(const Stream& s, size_t i) {
    return VideoPayload(s.frames[i].keyframe, static_cast<uint16_t>(s.width),
                        static_cast<uint16_t>(s.height), s.frames[i].data);
}

bool FrameReaderSeeds(const std::vector<Stream>& streams) {
    // One buffer serves the three hand-made headers below. Each push_back copies it, so packing
    // the next header leaves the earlier cases alone.
    Bytes header(kFrameHeaderSize);
    std::vector<Bytes> cases = {
        FrameBytes(T(MessageType::ShareIdle), {}),
        Cat({FrameBytes(T(MessageType::ShareRequest), {1, 2, 3}),
             FrameBytes(T(MessageType::ShareStop), {}),
             FrameBytes(T(MessageType::KeyframeRequest), {})}),
        Cat({FrameBytes(8, {}), FrameBytes(200, Bytes(1000, 0x5A)),
             FrameBytes(T(MessageType::ShareIdle), {})}),
        Cat({FrameBytes(T(MessageType::VideoData), Bytes(5, 1)),
             FrameBytes(T(MessageType::VideoData), Bytes(6, 1))}),
        Cat({FrameBytes(T(MessageType::VideoData), Bytes(40000, 3)),
             FrameBytes(T(MessageType::ShareIdle), {})}),
    };
    PackFrameHeader(FrameHeader{0x32525456, T(MessageType::ShareIdle), 0}, header.data());
    cases.push_back(Cat({FrameBytes(T(MessageType::ShareActive), {}), header}));
    // The header claims one byte more than the largest payload and nothing follows it, so the
    // claim alone has to be judged.
    PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), kMaxPayloadBytes + 1},
                    header.data());
    cases.push_back(header);
    // A cut-off frame: the header promises 100 bytes and the stream ends after 10.
    PackFrameHeader(FrameHeader{kFrameMagic, T(MessageType::VideoData), 100}, header.data());
    cases.push_back(Cat({header, Bytes(10, 7)}));
    if (!streams.empty()) {
        const Stream& s = streams.front();
        cases.push_back(Cat({FrameBytes(T(MessageType::ShareActive), {}),
                             FrameBytes(T(MessageType::VideoData), Payload(s, 0)),
                             FrameBytes(T(MessageType::VideoData), Payload(s, 1))}));
    }
    bool ok = true;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each stream is written sixteen times behind two leading bytes, the plan and a number
        // that varies with case and plan. Case 2 with plan 5 gives 2 * 37 + 5 = 79; case 8 with
        // plan 15 gives 311, which the cast wraps to 55.
        for (uint8_t plan = 0; plan < 16; ++plan) {
            Bytes input = Cat({{plan, static_cast<uint8_t>(i * 37 + plan)}, cases[i]});
            ok &= Write("frame_reader",
                        "stream" + std::to_string(i) + "-plan" + std::to_string(plan), input);
        }
    }
    return ok;
}

// Builds one hub step in reading order, the op and then its operands. A Control step's third
// operand is the length of its payload, and the caller must append exactly that many bytes:
// ForHubProvider counts them off, and with a wrong length it would take payload for ops or ops for
// payload.
Bytes Op(HubOp op, std::initializer_list<uint8_t> operands = {}) {
    Bytes out{static_cast<uint8_t>(op)};
    out.insert(out.end(), operands.begin(), operands.end());
    return out;
}

Bytes Joins(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out = Cat({out, Op(HubOp::Join)});
    return out;
}

// The middle operand is 0 here, for frames that are not keyframes. Cases that need a keyframe
// write a Video step with 1 there before calling this.
Bytes Videos(uint8_t session, int count, uint8_t sizeClass) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out = Cat({out, Op(HubOp::Video, {session, 0, sizeClass})});
    return out;
}

// One Drain for each session from 0 to count - 1, so count should match the number of sessions the
// case has joined by then.
Bytes DrainAll(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out = Cat({out, Op(HubOp::Drain, {static_cast<uint8_t>(i)})});
    return out;
}

// The hub target reads its input through FuzzedDataProvider, which takes
// whole numbers from the end and payload bytes from the front: a case
// written in reading order (lab, then ops with their operands and
// payloads, every session op after a Join) is turned into that layout.
Bytes ForHubProvider(const Bytes& flat) {
    // front collects control payloads in their own order; back collects the lab, ops and operands
    // in the order they will be asked for, and is reversed at the end.
    Bytes front, back;
    size_t at = 0;
    // Does nothing once the input is used up, so a case that stops in the middle of a step still
    // converts and the loop below still ends.
    auto take = [&] {
        if (at < flat.size())
            back.push_back(flat[at++]);
    };
    take();  // the lab
    while (at < flat.size()) {
        // The remainder only decides how many operands to move; take() then stores the byte
        // unchanged. The operand counts below have to match what the hub target reads for each op,
        // or all later steps slip out of place.
        const auto op = static_cast<HubOp>(flat[at] % static_cast<uint8_t>(HubOp::Count));
        take();
        if (op == HubOp::Join)
            continue;
        take();  // Advance's time, or the session
        if (op == HubOp::Video) {
            take();
            take();
        } else if (op == HubOp::Control) {
            take();
            // The length is looked at before take() moves past it, because it is needed both as a
            // number for the provider and as the count of payload bytes to send to the front.
            const size_t length = at < flat.size() ? flat[at] : 0;
            take();
            for (size_t i = 0; i < length && at < flat.size(); ++i)
                front.push_back(flat[at++]);
        }
    }
    // With C for Control, J for Join and t for a type, the flat case 0, J, C, 0, t, 2, 7, 7
    // becomes 7, 7, 2, t, 0, C, J, 0. Read from the end, that gives the lab, the Join, and the
    // Control with its operands, while the payload 7, 7 waits at the start.
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

// A locked lab's teacher: a login, a request the teacher allows, a
// takeover, full screen and a joiner, commands from a student, login tries
// past the limit and over a minute, the teacher leaving a request waiting.
std::vector<Bytes> TeacherSeeds() {
    const uint8_t request = T(MessageType::ShareRequest), login = T(MessageType::TeacherLogin),
                  command = T(MessageType::TeacherCommand);
    // The payload is always the six bytes that the length operand announces: a 1, the code, the id
    // and three zeros. Sessions are counted from 0, but the id is another number: the first case
    // answers session 1's request with id 2.
    auto Command = [&](uint8_t session, TeacherCommandCode code, uint8_t id) {
        return Cat({Op(HubOp::Control, {session, command, 6}),
                    Bytes{1, static_cast<uint8_t>(code), id, 0, 0, 0}});
    };
    // Advance takes a single byte, so a long wait has to be built from many steps, here sixty of
    // 255. The second case puts it between two runs of seven logins, so the later run meets the
    // limit after time has passed.
    Bytes tries, minute;
    for (int i = 0; i < 7; ++i)
        tries = Cat({tries, Op(HubOp::Control, {1, login, 2}), Bytes{1, 'x'}});
    for (int i = 0; i < 60; ++i)
        minute = Cat({minute, Op(HubOp::Advance, {255})});
    // Each case starts with its own lab byte, 2, 3 and 1 in turn, so HubSeeds must not put another
    // in front.
    return {
        Cat({{2},
             Joins(3),
             Op(HubOp::Teacher, {0}),
             Op(HubOp::Control, {1, request, 0}),
             DrainAll(3),
             Command(0, TeacherCommandCode::Allow, 2),
             Op(HubOp::Video, {1, 1, 40}),
             Op(HubOp::Control, {0, request, 0}),
             Op(HubOp::Video, {0, 1, 40}),
             Command(0, TeacherCommandCode::FullScreen, 0),
             Op(HubOp::Join),
             DrainAll(4),
             Command(2, TeacherCommandCode::StopShare, 0),
             Command(0, TeacherCommandCode::Release, 0),
             Op(HubOp::Control, {2, request, 0}),
             Op(HubOp::Leave, {0}),
             DrainAll(3)}),
        Cat({{3},
             Joins(3),
             Op(HubOp::Teacher, {0}),
             Op(HubOp::Control, {1, request, 0}),
             Command(0, TeacherCommandCode::Invite, 2),
             Op(HubOp::Control, {1, request, 0}),
             Command(0, TeacherCommandCode::StopShare, 0),
             Command(1, TeacherCommandCode::Invite, 3),
             tries,
             minute,
             tries,
             DrainAll(3)}),
        Cat({{1},
             Joins(2),
             Op(HubOp::Control, {1, request, 0}),
             Op(HubOp::Teacher, {0}),
             Op(HubOp::Control, {0, request, 0}),
             Command(0, TeacherCommandCode::Deny, 2),
             Op(HubOp::Control, {0, login, 0}),
             Op(HubOp::Control, {0, command, 2}),
             Bytes{1, 1},
             DrainAll(2)}),
    };
}

bool HubSeeds() {
    const uint8_t request = T(MessageType::ShareRequest), stop = T(MessageType::ShareStop),
                  keyframe = T(MessageType::KeyframeRequest), hello = T(MessageType::ClientHello);
    // These cases carry no lab byte; the loop below puts 0, the open lab, before each.
    std::vector<Bytes> cases = {
        // A share with a cached keyframe, a late joiner, keyframe requests.
        Cat({Joins(3), Op(HubOp::Control, {0, request, 0}), DrainAll(3),
             Op(HubOp::Video, {0, 1, 100}), Videos(0, 3, 60), Op(HubOp::Join), DrainAll(4),
             Op(HubOp::Control, {1, keyframe, 0}), Op(HubOp::Control, {2, keyframe, 0}),
             Op(HubOp::Advance, {130}), Op(HubOp::Control, {3, keyframe, 0}),
             Op(HubOp::Control, {0, stop, 0}), DrainAll(4)}),
        // Two requests, a denial, the presenter leaving, a new share.
        Cat({Joins(2), Op(HubOp::Control, {1, request, 2}), Bytes{7, 7},
             Op(HubOp::Control, {0, request, 0}), Op(HubOp::Leave, {1}),
             Op(HubOp::Control, {0, request, 0}), Op(HubOp::Video, {0, 1, 10}), DrainAll(1)}),
        // Packets of 1 to 14 MiB: viewer queues and the cache overflow.
        Cat({Joins(2), Op(HubOp::Control, {0, request, 0}), Op(HubOp::Video, {0, 1, 220}),
             Videos(0, 3, 230), Op(HubOp::Video, {0, 1, 255}), Op(HubOp::Join), Videos(0, 2, 255),
             DrainAll(3)}),
        // More than 150 packets since the keyframe, then a late joiner.
        Cat({Joins(2), Op(HubOp::Control, {0, request, 0}), Op(HubOp::Video, {0, 1, 50}),
             Videos(0, 151, 20), Op(HubOp::Drain, {1}), Op(HubOp::Join), DrainAll(3)}),
        // Names: a viewer's hello, a share, the presenter's hello after the
        // grant, a second hello, a broken one, a late joiner.
        Cat({Joins(2), Op(HubOp::Control, {1, hello, 8}), Bytes{1, 2, 'P', 'C', 3, 'K', 'i', 'm'},
             Op(HubOp::Control, {0, request, 0}), DrainAll(2), Op(HubOp::Control, {0, hello, 6}),
             Bytes{1, 1, 'A', 2, 0xC3, 0xA9}, Op(HubOp::Control, {0, hello, 5}),
             Bytes{1, 1, 'B', 1, 'b'}, Op(HubOp::Control, {1, hello, 2}), Bytes{0, 70},
             Op(HubOp::Join), Op(HubOp::Control, {0, stop, 0}), DrainAll(3)}),
        // Video from a viewer, short payloads, unknown types.
        Cat({Joins(2), Op(HubOp::Control, {0, request, 0}), Op(HubOp::Video, {1, 1, 40}),
             Op(HubOp::Video, {0, 1, 5}), Op(HubOp::Video, {0, 1, 6}),
             Op(HubOp::Control, {1, 8, 0}), Op(HubOp::Control, {1, 200, 3}), Bytes{1, 2, 3},
             DrainAll(2)}),
    };
    bool ok = true;
    // Each input begins with its lab: 0 open, 1-3 locked with a teacher
    // password and the policy anyone, ask or teacher.
    for (size_t i = 0; i < cases.size(); ++i)
        ok &= Write("hub", "session" + std::to_string(i), ForHubProvider(Cat({{0}, cases[i]})));
    const std::vector<Bytes> teacherCases = TeacherSeeds();
    for (size_t i = 0; i < teacherCases.size(); ++i)
        ok &= Write("hub", "teacher" + std::to_string(i), ForHubProvider(teacherCases[i]));
    return ok;
}

bool DiscoverySeeds() {
    Bytes probe = Text(kDiscoveryProbe);
    // Exactly kDiscoveryMaxDatagram bytes: the probe, a NUL and x's for the rest. The one y added
    // in the probe-128 case therefore makes the smallest datagram above the limit. The probe must
    // be shorter than the limit, or the unsigned subtraction wraps.
    Bytes padded = Cat({probe, {0}, Bytes(kDiscoveryMaxDatagram - probe.size() - 1, 'x')});
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"probe", probe},
        {"probe-nul-tail", padded},
        {"probe-128", Cat({padded, {'y'}})},
        {"probe-line-break", Cat({probe, Text("\n")})},
        {"probe-lower", Text("discover_vantrel_v2")},
        {"answer", Text(kDiscoveryAnswer)},
        {"answer-18", Cat({Text(kDiscoveryAnswer), {0}})},
        {"large", Cat({probe, {0}, Bytes(2000, 'z')})},
        {"empty", {}},
    };
    bool ok = true;
    for (const auto& [name, bytes] : cases)
        ok &= Write("discovery", name, bytes);
    return ok;
}

// The gate: its sizes, then arrivals (below 0x80) and departures; a TLS
// record's first byte opens the first of them.
bool LabGateSeeds() {
    // The first two bytes set the sizes as 1 + byte % 5 for an address and 1 + byte % 9 in all. In
    // flood-one-address, 3 and 7 give 4 and 8, so the fifth arrival of address 1 pushes out its
    // first. The 0x80 comes after eight arrivals, and 128 % 8 picks ticket 0, whose place is
    // already gone. In flood-and-holder the sizes are 1 and 9, so each repeated address replaces
    // itself.
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"tls-opening", {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}},
        {"frame-magic", {0x32, 0x52, 0x54, 0x56, 1, 0, 0, 0, 0}},
        {"flood-one-address", {3, 7, 1, 1, 1, 1, 1, 2, 1, 1, 0x80, 1, 1}},
        {"flood-and-holder", {15, 8, 0, 1, 1, 2, 2, 1, 2, 3, 1, 2, 0x81, 0x85, 1, 2}},
        {"empty", {}},
    };
    bool ok = true;
    for (const auto& [name, bytes] : cases)
        ok &= Write("lab_gate", name, bytes);
    return ok;
}

bool ServerIpSeeds() {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "192.168.0.10\n"},
        {"bom-blanks", "\xEF\xBB\xBF  192.168.1.20\t\r\n"},
        {"second-line", "\n10.0.0.5\n"},
        {"host-name", "server.lab\n"},
        {"three-parts", "10.0.5\n"},
        {"comment", "10.0.0.5 # the teacher\n"},
        {"no-line-end", "255.255.255.255"},
        {"nul", std::string("10.0.0.5\0junk\n", 14)},
        {"empty", ""},
    };
    bool ok = true;
    for (const auto& [name, text] : cases)
        ok &= Write("server_ip_file", name, Text(text));
    return ok;
}

bool LabKeySeeds() {
    const std::string secret(64, 'c');
    // Digits above 9 appear in both cases, lower in the first half and upper in the second.
    const std::string server = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const std::string good = "vantrel-lab-key 1\nsecret " + secret + "\nserver " + server + "\n";
    // The crlf case also swaps the two fields and leaves out the last line end. In bad-hex, one
    // digit is dropped and an x added, so the secret keeps its 64 characters and only the last is
    // no hex digit.
    const std::pair<const char*, std::string> cases[] = {
        {"good", good},
        {"crlf", "# a lab\r\nvantrel-lab-key 1\r\nserver " + server + "\r\nsecret " + secret},
        {"missing-server", "vantrel-lab-key 1\nsecret " + secret + "\n"},
        {"twice", good + "secret " + secret + "\n"},
        {"bad-hex", "vantrel-lab-key 1\nsecret " + secret.substr(1) + "x\n"},
        {"version-2", "vantrel-lab-key 2\n"},
        {"empty", ""},
    };
    bool ok = true;
    for (const auto& [name, text] : cases)
        ok &= Write("lab_key", name, Text(text));
    return ok;
}

// What the other end of a socketpair got from one end of a handshake
// that the peer never answers: this program's TLS hello, or with peerBytes
// sent first, its server's answer to them.
Bytes FirstFlight(bool server, const Bytes& peerBytes) {
    // One thread plays both ends, so the peer's bytes must be in the socket buffer before the
    // handshake starts. The handshake then waits in vain for more until its 200 ms are over. Its
    // result is ignored, since only what it sent matters.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    ::send(ends[1], peerBytes.data(), peerBytes.size(), MSG_NOSIGNAL);
    SecureChannelPtr channel;
    std::string why;
    if (server) {
        // If the key or the identity cannot be made, no handshake runs and the result is empty,
        // which LabHandshakeSeeds takes as failure.
        std::string keyPath = FuzzFolder() + "seed-lab.key";
        LabKey key;
        LabServerIdentityPtr identity;
        if (CreateNewLab(keyPath, why) && LoadLabKey(keyPath, key, why) == LabKeyLoad::Loaded)
            identity = LoadLabServerIdentity(keyPath, key, why);
        if (identity)
            AcceptLabChannel(ends[0], *identity, key, 200, channel, why);
    } else {
        ConnectLabChannel(ends[0], LabKey{}, 200, channel, why);
    }
    Bytes flight(64 * 1024);
    // ends[0] is still open here, so without MSG_DONTWAIT a handshake that sent nothing would
    // leave this call waiting forever.
    ssize_t n = ::recv(ends[1], flight.data(), flight.size(), MSG_DONTWAIT);
    flight.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ::close(ends[0]);
    ::close(ends[1]);
    return flight;
}

bool LabHandshakeSeeds() {
    // The order is fixed: the client's hello is the input that draws the server's answer. An empty
    // result from either would make seeds without their point, so the whole group fails.
    Bytes hello = FirstFlight(false, {});
    Bytes answer = FirstFlight(true, hello);
    if (hello.empty() || answer.empty())
        return false;
    // The leading byte selects the end under test, not the sender: a client's hello goes to
    // LabEnd::Server and a server's answer to LabEnd::Client.
    auto to = [](LabEnd end, const Bytes& bytes) {
        return Cat({Bytes{static_cast<uint8_t>(end)}, bytes});
    };
    Bytes half(hello.begin(), hello.begin() + static_cast<long>(hello.size() / 2));
    Bytes alert = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};  // a fatal handshake_failure
    return Write("lab_handshake", "server-hello", to(LabEnd::Server, hello)) &&
           Write("lab_handshake", "server-half-hello", to(LabEnd::Server, half)) &&
           Write("lab_handshake", "server-plain-header", to(LabEnd::Server, FrameBytes(1, {}))) &&
           Write("lab_handshake", "server-http",
                 to(LabEnd::Server, Text("GET / HTTP/1.1\r\nHost: lab\r\n\r\n"))) &&
           Write("lab_handshake", "client-server-answer", to(LabEnd::Client, answer)) &&
           Write("lab_handshake", "client-alert", to(LabEnd::Client, alert)) &&
           Write("lab_handshake", "client-plain-header", to(LabEnd::Client, FrameBytes(6, {})));
}

// Feeds two targets from the same frames: nal_scan gets each bare access unit, while decode gets
// whole video payloads, with their size and keyframe flag, joined as records.
bool CodecSeeds(const std::vector<Stream>& streams) {
    bool ok = true;
    for (const Stream& s : streams) {
        std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        std::vector<Bytes> records;
        for (size_t i = 0; i < s.frames.size(); ++i) {
            ok &= Write("nal_scan", size + "-" + std::to_string(i), s.frames[i].data);
            records.push_back(Payload(s, i));
        }
        ok &= Write("decode", size, JoinRecords(records));
        // A broken keyframe followed at once by a sound one.
        Bytes broken = records.front();
        // Only this copy is cut, so records.front() is still whole when it follows as the sound
        // keyframe.
        broken.resize(broken.size() / 2);
        ok &= Write("decode", size + "-broken-first",
                    JoinRecords({broken, records.front(), records.back()}));
    }
    // The frames of two streams alternate, first frames and then second ones, so the picture size
    // changes at every record and not just once.
    if (streams.size() >= 2) {
        std::vector<Bytes> records;
        for (size_t i = 0; i < 2; ++i)
            for (const Stream* s : {&streams[0], &streams[1]})
                records.push_back(Payload(*s, i));
        ok &= Write("decode", "size-changes", JoinRecords(records));
    }
    return ok;
}

// A FuzzedDataProvider reads integers from the end, high byte first.
void AppendTailInt(Bytes& out, int value, int min) {
    // The provider adds the range's minimum back, so what is stored is the distance from it: 64
    // with a minimum of -2 is stored as 66, the bytes 0x42 and 0x00. The distance must lie between
    // 0 and 65535, and the target must read the value with the same minimum from a range that
    // takes two bytes.
    int raw = value - min;
    out.push_back(static_cast<uint8_t>(raw & 0xFF));
    out.push_back(static_cast<uint8_t>(raw >> 8));
}

bool Nv12Seeds() {
    bool ok = true;
    for (auto [stride, height, width, rows] :
         {std::array{64, 48, 64, 48}, std::array{64, 17, 63, 17}, std::array{33, 9, 31, 7}}) {
        // Room for the luma rows and half as many chroma rows, rounded up for odd heights: stride
        // 64 and height 17 need 64 * (17 + 9) = 1664 bytes.
        Bytes input(static_cast<size_t>(stride) * (height + (height + 1) / 2));
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<uint8_t>(i * 7 + i / 13);
        // Pushed in reverse, because the last value is read first: the form, then stride, height,
        // width and rows.
        AppendTailInt(input, rows, -2);
        AppendTailInt(input, width, -2);
        AppendTailInt(input, height, -2);
        AppendTailInt(input, stride, -2);
        input.push_back(0);  // the picture form, not the rows
        ok &= Write("nv12", "picture-" + std::to_string(stride) + "x" + std::to_string(height),
                    input);
    }
    // The same reversal holds for the three bytes after this data: the form is read first, then
    // the pixel count, then the choice of rows.
    Bytes rows(400, 0);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i * 31);
    rows.push_back(1);   // both rows
    rows.push_back(97);  // pixel count
    rows.push_back(1);   // the row form
    ok &= Write("nv12", "rows-97", rows);
    return ok;
}

// The record holds no length of its own; JoinRecords keeps the records apart. The time sits at
// index 1, where RtpSeeds changes it later.
Bytes RtpRecord(RtpChannel channel, uint8_t milliseconds, const Bytes& datagram) {
    Bytes record = {static_cast<uint8_t>(channel), milliseconds};
    record.insert(record.end(), datagram.begin(), datagram.end());
    return record;
}

// A stream's packets with small FEC matrices, as sent, then with every
// 17th media packet lost and a NACK for the first of them.
bool RtpSeeds(const std::vector<Stream>& streams) {
    // Needs at least one stream; main has already returned if there are none.
    const Stream& s = streams.back();
    // One sender state serves all access units, so sequence numbers run on from one to the next.
    // Sixteen packets use 65520 to 65535 and the seventeenth is 0.
    RtpSenderState sender;
    sender.nextSequence = 65520;  // wraps inside the stream
    FecEncoder fec;
    StartFecEncoder(fec, 4, 3);
    std::vector<Bytes> clean, lossy;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        std::vector<Bytes> media;
        PacketizeAccessUnit(s.frames[i].data.data(), s.frames[i].data.size(),
                            static_cast<uint32_t>(i * 3000), sender, media, 300);
        for (const Bytes& packet : media) {
            std::vector<Bytes> rows, columns;
            RtpView view;
            ParseRtp(packet.data(), packet.size(), view);
            // Lost packets are fed to the encoder as well: the sender knows nothing of the loss,
            // and the FEC packets must cover them if they are to be rebuilt.
            AddToFec(fec, view, rows, columns);
            // From 65520 on, the multiples of 17 are 65535, 0, 17, 34 and so on, so two neighbours
            // are lost right at the wrap and single packets after it.
            const bool lost = view.header.sequence % 17 == 0;
            clean.push_back(RtpRecord(RtpChannel::Media, 1, packet));
            if (!lost) {
                // Repeats the record just added to clean, which therefore has to be filled first.
                // FEC packets below go into both lists, so only media is ever lost.
                lossy.push_back(clean.back());
            }
            for (const Bytes& row : rows) {
                clean.push_back(RtpRecord(RtpChannel::RowFec, 0, row));
                lossy.push_back(clean.back());
            }
            for (const Bytes& column : columns) {
                clean.push_back(RtpRecord(RtpChannel::ColumnFec, 0, column));
                lossy.push_back(clean.back());
            }
        }
    }
    // Sequence numbers 0 and 17 are both multiples of 17, so the loss rule above drops them if the
    // stream runs that far.
    lossy.push_back(RtpRecord(RtpChannel::Nack, 40, BuildNacks(1, 0, {0, 17})));
    // The first packet again, as a late duplicate.
    lossy.push_back(clean.front());
    // Raises the time from 1 to 250 in lossy's own copy; clean keeps its record. The packet is
    // 65520, which leaves 2 when divided by 17 and so was not lost, which makes this a true
    // duplicate.
    lossy.back()[1] = 250;
    return Write("rtp_receiver", "clean", JoinRecords(clean)) &&
           Write("rtp_receiver", "lossy", JoinRecords(lossy));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    root = argv[1];
    // Called for its effect, so it has to come before the encoder first runs.
    FuzzFolder();  // the encoder's log lines go to a private folder
    std::vector<Stream> streams = EncodeStreams();
    if (streams.empty()) {
        std::fprintf(stderr, "fuzz_seeds: the encoder gave no access units\n");
        return 1;
    }
    // The chain stops at the first group that fails, and the later groups then write nothing. Most
    // groups, though, go on through their own cases after a failed file.
    bool ok = FrameReaderSeeds(streams) && HubSeeds() && LabGateSeeds() && DiscoverySeeds() &&
              ServerIpSeeds() && CodecSeeds(streams) && Nv12Seeds() && LabKeySeeds() &&
              LabHandshakeSeeds() && RtpSeeds(streams);
    std::printf("fuzz_seeds: %d seed files in %s\n", written, root.c_str());
    return ok ? 0 : 1;
}
