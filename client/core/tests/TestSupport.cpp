// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/ClientLog.h"
#include "core/ClientState.h"

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        // One last try, so a condition that came true during the final sleep still passes.
        if (std::chrono::steady_clock::now() >= until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // An empty path means no folder was made.
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PrivateLog::LogPath() const {
    return ClientLogPath();
}

std::vector<std::string> PrivateLog::Messages() const {
    constexpr size_t kStamp = 14;  // "HH:MM:SS.mmm  "
    std::vector<std::string> messages;
    std::istringstream in(ReadWholeFile(ClientLogPath()));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        messages.push_back(line.size() > kStamp ? line.substr(kStamp) : line);
    }
    return messages;
}

void WriteWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

namespace {

constexpr int kFirstMessage = WM_APP_FRAME_READY;
constexpr int kMessages = 4;
std::atomic<int> postCounts[kMessages];

void Record(int message) {
    // kFirstMessage + 3 falls in the last slot; numbers outside the range are ignored.
    int slot = message - kFirstMessage;
    if (slot >= 0 && slot < kMessages)
        ++postCounts[slot];
}

}  // namespace

void RecordPosts() {
    // Cleared before installing, so no early post is wiped.
    for (auto& count : postCounts)
        count = 0;
    InstallPostFunction(Record);
}

int PostCount(int message) {
    int slot = message - kFirstMessage;
    return slot >= 0 && slot < kMessages ? postCounts[slot].load() : 0;
}

size_t QueuedPackets() {
    std::lock_guard<std::mutex> lock(clientState.decodeQueue.mutex);
    return clientState.decodeQueue.packets.size();
}
