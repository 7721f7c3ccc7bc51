// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/ClientLog.h"
#include "core/KernelServices.h"
#include "core/ServerAddress.h"

namespace {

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

}  // namespace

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

bool AppendLogLine(const std::string& path, const std::string& line) {
    int fd = OpenLogFile(path);
    if (fd < 0)
        return false;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
    return true;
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

void LocalTimeNow(tm& local, int& milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &local);
    milliseconds = static_cast<int>(now.tv_nsec / 1000000);
}

std::string ProgramFolder() {
    char path[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    std::string folder(path, static_cast<size_t>(n));
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return "";
    folder.resize(slash + 1);
    return folder;
}

std::FILE* OpenForReading(const std::string& path) {
    return std::fopen(path.c_str(), "rbe");
}

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX] = {};
    if (::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    // A removed file behind an installed link: the link still says where
    // the file goes.
    char target[PATH_MAX] = {};
    ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (n > 0 && target[0] == '/')
        return std::string(target, static_cast<size_t>(n));
    return path;
}

std::string LocalMachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return "";
    return name;
}

// The full name is the GECOS field's first comma-separated part.
std::string LocalUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "";
    std::string full = found->pw_gecos != nullptr ? found->pw_gecos : "";
    full = full.substr(0, full.find(','));
    return full.empty() ? std::string(found->pw_name) : full;
}
