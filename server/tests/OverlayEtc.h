// SPDX-License-Identifier: GPL-3.0-or-later
// /etc under an overlay in a mount namespace of this process alone, so a
// test may write the server's fixed paths (/etc/vantrel/...) and the real
// /etc stays as it is: the changes land in a folder of the test.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct OverlayEtc {
    std::string base, upper;
    bool ready = false;
    ~OverlayEtc() {
        if (ready)
            ::umount("/etc");
        if (!base.empty())
            std::filesystem::remove_all(base);
    }
    OverlayEtc() {
        char pattern[] = "/tmp/teacher-etc-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        base = pattern;
        upper = base + "/upper";
        std::filesystem::create_directories(upper);
        std::filesystem::create_directories(base + "/work");
        const std::string options =
            "lowerdir=/etc,upperdir=" + upper + ",workdir=" + base + "/work";
        ready = ::unshare(CLONE_NEWNS) == 0 &&
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
    }
    // One for the whole process: the namespace is the process's own.
    static OverlayEtc& Shared() {
        static OverlayEtc etc;
        return etc;
    }
};
