// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestLog.h"

#include <fstream>

#include "core/ClientLog.h"

// Redirects the client log once per process through the static initializer, empties it at every
// start, and reads it back with the 14-character time prefix cut off.
void StartTestLog() {
    static const bool pointed = (PointLogAtFreshFolder(), true);
    (void)pointed;
    std::ofstream(ClientLogPath(), std::ios::trunc);
    ResetLogForTesting();
}

std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    std::ifstream file(ClientLogPath());
    std::string line;
    while (std::getline(file, line)) {
        // "HH:MM:SS.mmm  message"
        if (line.size() >= 14)
            messages.push_back(line.substr(14));
    }
    return messages;
}

int CountLogMessages(const std::string& prefix) {
    int count = 0;
    for (const std::string& message : LogMessages()) {
        // Searching backwards from position 0 can match only at the start.
        if (message.rfind(prefix, 0) == 0)
            ++count;
    }
    return count;
}
