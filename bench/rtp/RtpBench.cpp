// SPDX-License-Identifier: GPL-3.0-or-later
// The RTP layer's cost per GB of H.264, against a plain memcpy of the same
// access units measured in the same run: packetizing, packetizing with 10 x 10
// FEC, and receiving (with FEC, without loss and with 5 % of the media
// packets lost).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "RtpTestSupport.h"
#include "TestLog.h"
#include "process/ProgramOptions.h"
#include "rtp/H264Packetizer.h"

namespace {

using Clock = std::chrono::steady_clock;
// One binary gigabyte, 1,073,741,824 bytes, so the per-GB figures rest on this size and not on
// 1e9.
constexpr size_t kBytesPerRound = size_t{1} << 30;  // every measure covers 1 GB of units

size_t TotalBytes(const std::vector<EncodedFrame>& units) {
    size_t total = 0;
    for (const EncodedFrame& u : units) {
        total += u.data.size();
    }
    return total;
}

// Seconds per GB of units for body(), run over the units until 1 GB passed.
template <typename Body>
double SecondsPerGb(const std::vector<EncodedFrame>& units, Body body) {
    // The division rounds down and the added round makes the total pass 1 GB: units of 3,000,000
    // bytes give 357 + 1 = 358 rounds. The units must hold at least one byte, or this divides by
    // zero.
    const size_t rounds = kBytesPerRound / TotalBytes(units) + 1;
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < rounds; ++i) {
        body();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Scales the time back from the bytes really covered to exactly 1 GB; 358 rounds of 3,000,000
    // bytes cover 1,074,000,000, so the factor is about 0.9998.
    return seconds * kBytesPerRound / (static_cast<double>(rounds) * TotalBytes(units));
}

// Every timed body stores a byte of its result here. A volatile write must happen, which keeps the
// optimizer from dropping the work as unused.
volatile uint8_t sink;

}  // namespace

int main(int argc, char** argv) {
    const ToolOptions options = {
        .help =
            "Packetizes, protects and receives 1080p screen content as RTP with 10 x 10 FEC\n"
            "and prints the cost per GB against a memcpy of the same bytes.\n",
    };
    if (int answered = AnswerToolOptions(argc, argv, options, stdout, stderr); answered >= 0) {
        return answered;
    }
    StartTestLog();
    const std::vector<EncodedFrame> units = RealAccessUnits(1920, 1080, 60, {0, 30});
    // Has to come before any measure, since SecondsPerGb divides by the total size of the units.
    if (units.empty()) {
        std::printf("the encoder gave no access units\n");
        return 1;
    }
    // Allocated and zeroed once, outside the timed body, so the baseline holds copying only.
    std::vector<uint8_t> copy(TotalBytes(units));
    const double memcpyCost = SecondsPerGb(units, [&] {
        size_t at = 0;
        for (const EncodedFrame& u : units) {
            std::memcpy(copy.data() + at, u.data.data(), u.data.size());
            at += u.data.size();
        }
        sink = copy[at / 2];
    });
    // Sender state and packet list start fresh each round, so growing the list is part of the
    // cost.
    const double packetizeCost = SecondsPerGb(units, [&] {
        RtpSenderState sender;
        std::vector<Packet> packets;
        for (size_t i = 0; i < units.size(); ++i) {
            PacketizeAccessUnit(units[i].data.data(), units[i].data.size(),
                                static_cast<uint32_t>(i * 3000), sender, packets);
        }
        sink = packets.back()[20];
    });
    const double fecCost = SecondsPerGb(units, [&] {
        const PacketStream stream = MakePacketStream(units, 0, kFecColumns, kFecRows);
        sink = stream.columns.back()[20];
    });
    // Built once, outside the timing, so that the receive figures leave out packetizing and FEC
    // generation.
    const PacketStream stream = MakePacketStream(units, 0, kFecColumns, kFecRows);
    const std::set<size_t> fivePercent = RandomLoss(stream.media.size(), 0.05, 1);
    // Index 0 is the run without loss, index 1 the run with loss.
    double receiveCost[2];
    size_t lost[2] = {0, 0};
    for (int lossy = 0; lossy < 2; ++lossy) {
        receiveCost[lossy] = SecondsPerGb(units, [&] {
            // Every round replays the same stream from its start, so it needs a new receiver and a
            // clock back at 0.
            RtpReceiver receiver;
            int64_t now = 0;
            FeedStream(receiver, stream, lossy ? fivePercent : std::set<size_t>{}, now);
            // Overwritten each round, so the count of the last round remains rather than a sum.
            lost[lossy] = receiver.stats.lost;
            sink = receiver.units.back().data[4];
        });
    }
    std::printf(
        "%zu access units of 1080p screen content, %.1f MB, %zu media packets, "
        "%zu FEC packets\n",
        units.size(), TotalBytes(units) / 1e6, stream.media.size(),
        stream.rows.size() + stream.columns.size());
    std::printf("memcpy                        %7.3f s per GB  (1.00)\n", memcpyCost);
    const struct {
        const char* name;
        double cost;
    } rows[] = {{"packetize", packetizeCost},
                {"packetize + FEC 10 x 10", fecCost},
                {"receive, no loss", receiveCost[0]},
                {"receive, 5 % loss", receiveCost[1]}};
    for (const auto& row : rows) {
        std::printf("%-29s %7.3f s per GB  (%.2f of memcpy)\n", row.name, row.cost,
                    row.cost / memcpyCost);
    }
    std::printf("5 %% loss: %zu of %zu media packets left out, %zu not repaired\n",
                fivePercent.size(), stream.media.size(), lost[1]);
    return 0;
}
