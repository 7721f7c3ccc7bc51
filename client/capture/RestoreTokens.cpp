// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/RestoreTokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

std::string FileOf(const std::string& key) {
    std::string folder = RestoreTokenFolder();
    if (folder.empty())
        return {};
    std::string name;
    for (char c : key) {
        // Other characters become underscores, so a slash in the key cannot lead into another
        // folder: "DP/1" gives "DP_1.token".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return folder + "/" + name + ".token";
}

// Creates each missing folder of path, private to the user.
bool MakeFolders(const std::string& path) {
    // Starting at 1 keeps a leading slash from being cut to an empty path: "/a/b" is cut at 2 and
    // 4, making "/a", then "/a/b".
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace

std::string RestoreTokenFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/vantrel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/vantrel";
    return {};
}

std::string LoadRestoreToken(const std::string& key) {
    const std::string file = FileOf(key);
    if (file.empty())
        return {};
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

bool SaveRestoreToken(const std::string& key, const std::string& token) {
    const std::string file = FileOf(key);
    if (file.empty() || !MakeFolders(RestoreTokenFolder()))
        return false;
    // A file that is already gone counts as removed.
    if (token.empty())
        return unlink(file.c_str()) == 0 || errno == ENOENT;
    // Written beside and renamed over, so a crash never leaves half a token.
    const std::string temporary = file + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string line = token + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written && rename(temporary.c_str(), file.c_str()) == 0;
}
