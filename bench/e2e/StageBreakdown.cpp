// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageBreakdown.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace bench {

namespace {

using Stamps = std::map<std::string, long long>;

// The key=value fields of every line that holds marker.
std::vector<Stamps> StampLines(const std::string& log, const std::string& marker) {
    std::vector<Stamps> found;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the text after the marker is split into fields, so whatever the logger puts ahead
        // of it, even something with an equals sign, never becomes a stamp.
        size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + marker.size()));
        Stamps stamps;
        std::string field;
        while (fields >> field) {
            // A word without "=" is dropped. "bytes=1200" has eq 5 and gives the key "bytes" with
            // 1200; a key repeated on one line keeps its last value, and a value that is no number
            // reads as 0.
            size_t eq = field.find('=');
            if (eq != std::string::npos)
                stamps[field.substr(0, eq)] = std::atoll(field.c_str() + eq + 1);
        }
        found.push_back(stamps);
    }
    return found;
}

// The first record whose field is at least t (records are in time order).
const Stamps* FirstFrom(const std::vector<Stamps>& records, const char* field, long long t) {
    // The binary search needs the field to rise, or stay equal, from record to record. at() throws
    // when a record lacks the field, so Has must have accepted the records first. With stamps 10,
    // 20 and 30, t = 20 finds the second record, 21 the third and 31 none.
    auto it =
        std::lower_bound(records.begin(), records.end(), t,
                         [&](const Stamps& s, long long value) { return s.at(field) < value; });
    // The pointer leads into the caller's vector, so it holds only while that vector is neither
    // changed nor destroyed.
    return it == records.end() ? nullptr : &*it;
}

// A unit from the multicast group comes out of the depacketizer with a
// 4-byte start code before every NAL unit, where the encoder wrote some
// with 3: it can be a few bytes longer than the picture sent.
constexpr long long kStartCodeSlack = 16;

// The slack goes one way: for 5000 bytes sent, 5000 to 5016 match, while 4999 and 5017 do not.
bool SameUnit(long long decodedBytes, long long sentBytes) {
    return decodedBytes >= sentBytes && decodedBytes <= sentBytes + kStartCodeSlack;
}

// The viewer's record of a presenter picture: the same size (as above),
// received after it was sent, the first such.
const Stamps* Received(const std::vector<Stamps>& decoded, const Stamps& picture) {
    // Comparing "received" with "sent" needs both programs to stamp from the same clock. The
    // pointer can be stepped forward because the records lie side by side in the vector.
    for (const Stamps* d = FirstFrom(decoded, "received", picture.at("sent"));
         d != nullptr && d < decoded.data() + decoded.size(); ++d) {
        // Stamps are in nanoseconds, so this gives up one second after the send. Later records are
        // later still, so none of them could match either.
        if ((*d).at("received") > picture.at("sent") + 1000000000LL)
            return nullptr;
        if (SameUnit((*d).at("bytes"), picture.at("bytes")))
            return d;
    }
    return nullptr;
}

// One record lacking one field rejects the whole list, which is what lets the code after it use
// at() freely. An empty list passes, so the caller tests for that separately.
bool Has(const std::vector<Stamps>& records, const std::vector<const char*>& fields) {
    for (const Stamps& s : records)
        for (const char* f : fields)
            if (s.find(f) == s.end())
                return false;
    return true;
}

// Send, relay and receive: where a lab channel's work falls.
constexpr size_t kFirstWireStage = 6, kLastWireStage = 8;

}  // namespace

// Follows each change through both logs by time: the first picture acquired once it was shown, the
// viewer's record of that picture, then the first paint begun once it was published. A change that
// loses the trail at any step is left out of every stage, so all stages cover the same changes.
StageFigures PrintStageBreakdown(const ChangeResult& changes, const std::string& presenterLog,
                                 const std::string& viewerLog) {
    std::vector<Stamps> pictures = StampLines(presenterLog, "Capture: stamps");
    std::vector<Stamps> decoded = StampLines(viewerLog, "Decode thread: stamps");
    std::vector<Stamps> paints = StampLines(viewerLog, "Window: stamps");
    if (pictures.empty() || decoded.empty() || paints.empty() ||
        !Has(pictures, {"acquired", "taken", "read", "cursor", "scaled", "converted", "encoded",
                        "sent", "bytes"}) ||
        !Has(decoded, {"received", "taken", "decoded", "converted", "published", "bytes"}) ||
        !Has(paints, {"start", "painted", "flushed"})) {
        std::printf("  per-stage breakdown: no debug stamps in the logs\n");
        return {};
    }
    // The position in this list is the stage's index in stages, and kFirstWireStage and
    // kLastWireStage (6 to 8, send to receive) count on it. A stage added or moved means changing
    // those and the index arithmetic on marks too.
    const std::vector<const char*> names = {"grab (change noticed, fetched, read)",
                                            "wait for the 33 ms mark",
                                            "cursor",
                                            "scale",
                                            "convert to NV12",
                                            "encode",
                                            "send",
                                            "relay (server and both sockets)",
                                            "receive (queue to the decode thread)",
                                            "decode",
                                            "convert to BGRA",
                                            "window event until paint",
                                            "paint",
                                            "flush to the display",
                                            "display update (and the 2 ms poll)"};
    std::vector<std::vector<double>> stages(names.size());
    std::vector<double> totals;
    size_t followed = 0;
    // Index 0 is the start value, which is no measured change.
    for (size_t v = 1; v < changes.shownAt.size(); ++v) {
        const long long shown = changes.shownAt[v], seen = changes.seenAt[v];
        if (seen == 0)
            continue;
        const Stamps* p = FirstFrom(pictures, "acquired", shown);
        // A picture sent after the viewer already showed the value cannot be the one that carried
        // it; the two checks below apply the same test to publishing and flushing.
        if (p == nullptr || p->at("sent") > seen)
            continue;
        const Stamps* d = Received(decoded, *p);
        if (d == nullptr || d->at("published") > seen)
            continue;
        const Stamps* w = FirstFrom(paints, "start", d->at("published"));
        if (w == nullptr || w->at("flushed") > seen)
            continue;
        const Stamps& P = *p;
        const Stamps& D = *d;
        const Stamps& W = *w;
        // In order of time along the path, 18 marks for 15 stages. The stages share out the whole
        // span from shown to seen without gap or overlap, so for a single change they add up to
        // its total.
        const long long marks[] = {shown,
                                   P.at("acquired"),
                                   P.at("taken"),
                                   P.at("read"),
                                   P.at("cursor"),
                                   P.at("scaled"),
                                   P.at("converted"),
                                   P.at("encoded"),
                                   P.at("sent"),
                                   D.at("received"),
                                   D.at("taken"),
                                   D.at("decoded"),
                                   D.at("converted"),
                                   D.at("published"),
                                   W.at("start"),
                                   W.at("painted"),
                                   W.at("flushed"),
                                   seen};
        // The grab is the notice and fetch before the wait plus the copy after.
        stages[0].push_back(((marks[1] - marks[0]) + (marks[3] - marks[2])) / 1e6);
        stages[1].push_back((marks[2] - marks[1]) / 1e6);
        // Stage s runs from marks[s + 1] to marks[s + 2]: send, s = 6, is marks[8] - marks[7],
        // from encoded to sent.
        for (size_t s = 2; s < 11; ++s)
            stages[s].push_back((marks[s + 2] - marks[s + 1]) / 1e6);
        // The publish itself (a pointer swap) counts to the window's wait.
        stages[11].push_back((marks[14] - marks[12]) / 1e6);
        stages[12].push_back((marks[15] - marks[14]) / 1e6);
        stages[13].push_back((marks[16] - marks[15]) / 1e6);
        stages[14].push_back((marks[17] - marks[16]) / 1e6);
        totals.push_back((seen - shown) / 1e6);
        ++followed;
    }
    std::printf("  per-stage breakdown over %zu changes followed through both logs (ms):\n",
                followed);
    if (followed == 0)
        return {};
    StageFigures figures;
    figures.names = names;
    // Set to 0 only once some change was followed, since PrintCost takes a wire figure of 0 or
    // more as measured.
    figures.wire = 0;
    double sum = 0;
    for (size_t s = 0; s < names.size(); ++s) {
        // Percentile takes its vector by value, so the stage's samples stay as they are for the
        // p95 below.
        double median = Percentile(stages[s], 50);
        sum += median;
        if (s >= kFirstWireStage && s <= kLastWireStage)
            figures.wire += median;
        figures.p50.push_back(median);
        figures.p95.push_back(Percentile(stages[s], 95));
        std::printf("    %-40s p50 %6.2f  p95 %6.2f\n", names[s], median, figures.p95.back());
    }
    // The two figures need not agree, as medians do not add up. Three changes with stages of 1 +
    // 5, 2 + 1 and 6 + 2 ms have stage medians of 2 and 2, sum 4, but totals of 6, 3 and 8 with
    // median 6.
    std::printf("    %-40s %6.2f (p50 of the whole: %.2f)\n", "sum of the stage medians", sum,
                Percentile(totals, 50));
    return figures;
}

}  // namespace bench
