// SPDX-License-Identifier: GPL-3.0-or-later
// A presenter without a screen: connects to the server at argv[1], asks to
// share and sends argv[2] real H.264 pictures (320 x 240 from the project's
// encoder, a keyframe every 30) at 30 a second, printing "U <hash>
// <keyframe> <ms>" for each; "K <n>" at the end counts the keyframe requests it
// was sent (the pictures are made beforehand, so it cannot honour them).
// With argv[3] (bits a second) the pictures are 1280 x 720 with a playing
// video in a window, encoded by the project's encoder at that rate.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "RoomSupport.h"
#include "RtpTestSupport.h"
#include "TestPictures.h"
#include "codec/H264Encoder.h"
#include "lab/LabKey.h"
#include "lab/Link.h"
#include "lab/SecureChannel.h"
#include "net/Sockets.h"
#include "protocol/FrameIO.h"
#include "protocol/Protocol.h"

namespace {

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr uint8_t Type(MessageType type) {
    return static_cast<uint8_t>(type);
}

std::atomic<int> keyframeRequests{0};
std::atomic<bool> granted{false};

void ReadServer(Link link) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    while (ReadFrame(link, type, payload)) {
        if (type == Type(MessageType::ShareGranted))
            granted = true;
        if (type == Type(MessageType::KeyframeRequest))
            ++keyframeRequests;
    }
}

// A screen with a video playing in a quarter of it: noise that changes in
// every picture, so that the encoder spends the whole rate it is given, and
// still text around it that makes the keyframes larger than the rest.
std::vector<EncodedFrame> VideoAccessUnits(int width, int height, int count, int bitrate) {
    H264Encoder encoder;
    std::vector<EncodedFrame> units;
    if (!encoder.Open(width, height, 30, bitrate, 2 * bitrate))
        return units;
    uint32_t noise = 12345;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> picture = MakeScreenPicture(width, height, i);
        for (int row = height / 2; row < height; ++row) {
            for (int col = width / 2; col < width; ++col) {
                noise = noise * 1664525u + 1013904223u;
                picture[static_cast<size_t>(row) * width + col] = static_cast<uint8_t>(noise >> 24);
            }
        }
        encoder.Encode(picture.data(), i * 333333LL, i % 30 == 0, units);
    }
    return units;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !StartSockets())
        return 2;
    const int count = std::atoi(argv[2]);
    std::vector<int> keyAt;
    for (int i = 0; i < count; i += 30)
        keyAt.push_back(i);
    const int bitrate = argc > 3 ? std::atoi(argv[3]) : 0;
    const int width = bitrate > 0 ? 1280 : 320, height = bitrate > 0 ? 720 : 240;
    const std::vector<EncodedFrame> units = bitrate > 0
                                                ? VideoAccessUnits(width, height, count, bitrate)
                                                : RealAccessUnits(width, height, count, keyAt);
    in_addr server{};
    ::inet_pton(AF_INET, argv[1], &server);
    int fd = OpenSocket(SOCK_STREAM);
    if (fd < 0 || !Connect(fd, IPv4Address(ntohl(server.s_addr), kTcpPort)))
        return 3;
    // A locked lab's presenter: through the lab's channel, with the key
    // that $VANTREL_LAB_KEY names.
    SecureChannelPtr channel;
    if (const char* keyPath = std::getenv("VANTREL_LAB_KEY")) {
        LabKey key;
        std::string why;
        if (LoadLabKey(keyPath, key, why) != LabKeyLoad::Loaded ||
            ConnectLabChannel(fd, key, 4000, channel, why) != LabHandshakeEnd::Done)
            return 6;
    }
    const Link link(fd, channel.get());
    std::thread(ReadServer, link).detach();
    WriteFrame(link, Type(MessageType::ShareRequest), nullptr, 0);
    for (int i = 0; i < 500 && !granted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!granted)
        return 4;
    auto next = std::chrono::steady_clock::now();
    for (const EncodedFrame& unit : units) {
        std::vector<uint8_t> payload(kVideoHeaderSize);
        PackVideoHeader(VideoHeader{static_cast<uint8_t>(unit.keyframe ? 1 : 0),
                                    static_cast<uint16_t>(width), static_cast<uint16_t>(height)},
                        payload.data());
        payload.insert(payload.end(), unit.data.begin(), unit.data.end());
        if (!WriteFrame(link, Type(MessageType::VideoData), payload.data(),
                        static_cast<uint32_t>(payload.size())))
            return 5;
        std::printf("U %016" PRIx64 " %d %" PRId64 "\n", PictureHash(unit.data),
                    unit.keyframe ? 1 : 0, MonotonicMs());
        std::fflush(stdout);
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);  // the pictures' pace, as a screen would give them
    }
    // A second more on the share: the repairs of its last pictures come from
    // the server's history, which the share's end would throw away.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("K %d\n", keyframeRequests.load());
    std::fflush(stdout);
    std::_Exit(0);
}
