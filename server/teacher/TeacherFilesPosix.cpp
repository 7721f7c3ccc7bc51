// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/WriteWhole.h"
#include "teacher/TeacherFiles.h"

namespace {

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool Fail(std::string& why, const std::string& what) {
    why = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

// The text goes to a fresh file beside the old one, which then takes its
// place in one rename: a reader sees the old line or the new, never half.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why) {
    const std::string folder = Folder(path);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(why, "cannot create " + folder);
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        errno = ELOOP;
        return Fail(why, path + " is not a plain file");
    }
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(why, "cannot create " + fresh);
    // The mode is set again in case a umask took more than asked for.
    bool written = ::fchmod(fd, 0600) == 0 && WriteWhole(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        written = false;
    if (!written || ::rename(fresh.c_str(), path.c_str()) != 0) {
        Fail(why, "cannot write " + path);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[512];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > limit) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

std::string DefaultTeacherPasswordPath() {
    return "/etc/vantrel/teacher.pass";
}
