#include "core/ClientLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxMessages = 3000;
constexpr size_t kMessageBuffer = 600;  // at most 599 bytes of text remain

std::mutex logMutex;
int messageCount = 0;

// Creates the missing folders on the way to the file, each 0700 (the XDG
// rule for the state folders); folders that exist are left as they are.
bool MakePrivateFolders(const std::string& filePath) {
    for (size_t slash = filePath.find('/', 1); slash != std::string::npos;
         slash = filePath.find('/', slash + 1)) {
        std::string folder = filePath.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The place comes from the environment and may be a folder others can write
// to: never follow a planted link, never append to a file somebody else owns,
// and never wait on a planted FIFO (O_NONBLOCK makes its open fail instead of
// blocking every thread that logs; it changes nothing for a regular file).
int OpenLogFile(const std::string& path) {
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == ENOENT && MakePrivateFolders(path))
        fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void WriteLine(int fd, const char* message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::string line = FormatLogLine(local, static_cast<int>(now.tv_nsec / 1000000), message);
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
}

// stderr may be a pipe whose reader has gone (a launcher that closed it, a
// pipeline that ended); writing there raises SIGPIPE, which would end the
// whole program. The signal is blocked for this write and, if the write
// raised it, taken back before it is unblocked.
void WriteDebugCopy(const char* message) {
    std::string line = std::string(message) + "\n";
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EPIPE && !alreadyPending) {
        timespec none{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

std::string FormatLogLine(const tm& local, int milliseconds, const char* message) {
    char line[kMessageBuffer + 32];
    int n = std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d  %s\n", local.tm_hour,
                          local.tm_min, local.tm_sec, milliseconds, message);
    return n > 0 ? std::string(line, std::min(static_cast<size_t>(n), sizeof(line) - 1))
                 : std::string();
}

std::string ClientLogFolder() {
    // A relative XDG_STATE_HOME is invalid and ignored, as the XDG rules say.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/')
            return "";
        base = home;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        base += "/.local/state";
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/vantrel/";
}

std::string ClientLogPath() {
    return ClientLogFolder() + "VantrelClient.log";
}

void LogPrintf(const char* format, ...) {
    std::lock_guard<std::mutex> lock(logMutex);
    // Counting stops at the cap, so a fault that logs in a loop for days can
    // never overflow the counter.
    if (messageCount >= kMaxMessages)
        return;
    ++messageCount;
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    int fd = OpenLogFile(ClientLogPath());
    if (fd >= 0) {
        WriteLine(fd, message);
        ::close(fd);
    }
    WriteDebugCopy(message);
}

bool LogDebugEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("VANTREL_LOG_DEBUG");
        return value != nullptr && std::string(value) == "1";
    }();
    return enabled;
}

void LogDebug(const char* format, ...) {
    if (!LogDebugEnabled())
        return;
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex);
    int fd = OpenLogFile(ClientLogPath());
    if (fd >= 0) {
        WriteLine(fd, message);
        ::close(fd);
    }
}

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void ResetLogForTesting() {
    std::lock_guard<std::mutex> lock(logMutex);
    messageCount = 0;
}
