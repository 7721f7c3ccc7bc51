// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's password as the server keeps it: one line
// "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>" in a file only
// its owner may read (/etc/vantrel/teacher.pass; on Windows teacher.pass
// beside Server.exe). PBKDF2-HMAC-SHA256, 600,000 iterations, a 16-byte
// random salt, a 32-byte hash, compared in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kTeacherPasswordIterations = 600'000;
// A file asking for more is refused, so checking a password stays bounded.
constexpr uint32_t kMaxTeacherPasswordIterations = 10'000'000;
constexpr size_t kTeacherSaltBytes = 16;
constexpr size_t kMaxTeacherPasswordBytes = 1024;
constexpr size_t kMaxTeacherLineBytes = 256;

// A new line for password with a fresh salt; false when the system's
// generator or hash fails.
bool MakeTeacherPasswordLine(const std::string& password, std::string& line);

enum class PasswordCheck { Match, Mismatch, Malformed, Unreadable };

// Checks password against one stored line (a trailing line break allowed).
PasswordCheck CheckTeacherPasswordLine(const std::string& line, const std::string& password);

// Writes the line for password to path, readable and writable by its owner
// only; a symbolic link (or on Windows a reparse point) at path is refused.
// why receives one line saying what failed.
bool WriteTeacherPasswordFile(const std::string& path, const std::string& password,
                              std::string& why);

PasswordCheck CheckTeacherPasswordFile(const std::string& path, const std::string& password);

// Where the server keeps the file.
std::string TeacherPasswordPath();
