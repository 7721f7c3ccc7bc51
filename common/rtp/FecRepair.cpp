// SPDX-License-Identifier: GPL-3.0-or-later
#include "rtp/ReceiverStore.h"

namespace {

// Tries one FEC packet: true when it is done with (all present, one
// rebuilt, or it lies), false while two or more are missing.
bool TryRepair(RtpReceiver& r, const StoredFec& f, int64_t nowNs, bool& repaired) {
    // Looks up every protected packet by its 64-bit sequence number, counted from f.base, so a
    // 16-bit wrap inside the group needs no special care.
    std::vector<RtpView> present;
    int64_t missingAt = -1;
    int missingCount = 0;
    for (int i = 0; i < f.view.fec.count; ++i) {
        const int64_t s = f.base + static_cast<int64_t>(i) * f.view.fec.offset;
        const auto found = r.media.find(s);
        if (found != r.media.end()) {
            present.push_back(found->second.view);
        } else {
            missingAt = s;
            ++missingCount;
        }
    }
    // One XOR equation yields one unknown: with none missing there is nothing to do, with two or
    // more the packet is kept for a later pass.
    if (missingCount != 1) {
        return missingCount == 0;
    }
    std::vector<uint8_t> rebuilt =
        RecoverPacket(f.view, present, static_cast<uint16_t>(missingAt), r.ssrc);
    if (rebuilt.empty()) {
        r.stats.malformed += 1;  // its lengths do not add up
    } else if (StoreMedia(r, std::move(rebuilt), nowNs)) {
        r.stats.recovered += 1;
        repaired = true;
    }
    return true;
}

}  // namespace

// Passes repeat because one repair can enable another: a row lacking two packets becomes solvable
// once a column rebuilds one. Each repair erases its FEC entry, so the passes come to an end.
void RepairFromFec(RtpReceiver& r, int64_t nowNs) {
    bool repaired = true;
    while (repaired) {
        repaired = false;
        for (auto it = r.fec.begin(); it != r.fec.end();) {
            const StoredFec& f = it->second;
            const int64_t last =
                f.base + static_cast<int64_t>(f.view.fec.count - 1) * f.view.fec.offset;
            if (last < r.next || TryRepair(r, f, nowNs, repaired)) {
                it = r.fec.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool AcceptFecGeometry(RtpReceiver& r, const FecHeader& fec, int64_t base) {
    // Both kinds reveal the matrix width: for 10 columns by 5 rows, a row packet has count 10 and
    // a column packet offset 10. Only column packets tell the number of rows.
    const int columns = fec.row ? fec.count : fec.offset;
    if (r.fecColumns != 0 && columns != r.fecColumns) {
        return false;
    }
    if (!fec.row && r.fecRows != 0 && fec.count != r.fecRows) {
        return false;
    }
    const int64_t last = base + static_cast<int64_t>(fec.count - 1) * fec.offset;
    if (last > r.highest + static_cast<int64_t>(r.times.maxHeldPackets)) {
        return false;
    }
    // Stored after all checks, so a refused packet leaves the known geometry as it was; 0 means
    // not known yet.
    r.fecColumns = columns;
    if (!fec.row) {
        r.fecRows = fec.count;
    }
    return true;
}
