// SPDX-License-Identifier: GPL-3.0-or-later
// server.conf: the server's settings file (/etc/vantrel/server.conf, on
// Windows server.conf beside Server.exe; --config FILE names another).
// Lines of "key = value", "#" starts a comment, blank lines are fine. The
// one key: presenting = anyone | ask | teacher (default anyone).
#pragma once

#include <string>

#include "protocol/TeacherMessages.h"

struct ServerConfig {
    SharePolicy presenting = SharePolicy::Anyone;
};

constexpr size_t kMaxServerConfigBytes = 64 * 1024;

// Reads the settings from text; false with one line in why (naming the line
// number) for an unknown key, a bad value or a line that is not a setting.
bool ParseServerConfig(const std::string& text, ServerConfig& config, std::string& why);

// Reads the file at path: a missing default file leaves the defaults (true),
// a missing file the command line named, an unreadable or a bad one is false
// with why.
bool LoadServerConfig(const std::string& path, bool named, ServerConfig& config, std::string& why);

// True when nothing at all is at path (not even a link); false when
// something is there or the system cannot tell.
bool NoFileAt(const std::string& path);

// The word for a policy as the file spells it.
const char* PolicyWord(SharePolicy policy);

// /etc/vantrel/server.conf, or server.conf beside Server.exe.
std::string DefaultServerConfigPath();

// Where the running server reads the teacher's password: the service's
// credential ($CREDENTIALS_DIRECTORY/teacher.pass, handed over by systemd's
// LoadCredential) when there is one, else TeacherPasswordPath().
std::string ServerTeacherPasswordPath();
