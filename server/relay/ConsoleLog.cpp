#include "relay/ConsoleLog.h"

#include <mutex>

#include "relay/ConsoleOutput.h"

namespace {

std::mutex logMutex;
std::function<void(const std::string&)> testSink;

}  // namespace

void ConsoleLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (testSink) {
        testSink(text);
    } else {
        WriteConsoleText(text);
    }
}

void SetConsoleLogSinkForTesting(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(logMutex);
    testSink = std::move(sink);
}
