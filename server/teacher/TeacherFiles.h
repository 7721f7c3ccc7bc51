// SPDX-License-Identifier: GPL-3.0-or-later
// The file system side of the teacher password, one backend per platform
// (TeacherFilesPosix.cpp, TeacherFilesWin32.cpp).
#pragma once

#include <string>

// Replaces path with text, the new file readable and writable by its owner
// only (0600; on Windows by SYSTEM and the Administrators only), creating
// the folder when it is missing. A link at path is refused, not followed.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why);

// Up to limit bytes of the file at path, links not followed; false when it
// cannot be read or is larger.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& text);

// /etc/vantrel/teacher.pass, or teacher.pass beside Server.exe.
std::string DefaultTeacherPasswordPath();
