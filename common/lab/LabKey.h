// SPDX-License-Identifier: GPL-3.0-or-later
// The lab key: the one small text file every machine of a locked lab holds.
// It carries the lab's secret (which a client proves it knows) and the
// SHA-256 fingerprint of the server's certificate (by which a client knows
// the lab's server). The server's certificate and private key live beside
// the server's copy in a file of their own (kLabServerIdentityName), which
// never leaves the server.
//
// The file, ASCII, one field a line, '#' lines ignored:
//   vantrel-lab-key 1
//   secret <64 hex digits>
//   server <64 hex digits>
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kLabSecretBytes = 32;
constexpr size_t kMaxLabKeyFileBytes = 4096;
constexpr char kLabKeyEnvironment[] = "VANTREL_LAB_KEY";
constexpr char kLabKeyFileName[] = "lab.key";
constexpr char kLabServerIdentityName[] = "lab-server.pem";
#if defined(_WIN32)
constexpr char kLabKeyDefaultPath[] = "";  // lab.key beside the program
#else
constexpr char kLabKeyDefaultPath[] = "/etc/vantrel/lab.key";
#endif

struct LabKey {
    std::array<uint8_t, kLabSecretBytes> secret{};
    std::array<uint8_t, 32> serverFingerprint{};  // SHA-256 of the DER certificate
};

// Parses a key file's text. False with a one-line ASCII reason in why
// (never a byte of the secret).
bool ParseLabKey(std::string_view text, LabKey& key, std::string& why);
std::string FormatLabKey(const LabKey& key);

enum class LabKeySource { None, Option, Environment, SystemFile, BesideProgram };
struct LabKeyChoice {
    LabKeySource source = LabKeySource::None;
    std::string path;  // empty with None: the open lab
};
// The first of: --lab-key FILE (optionPath), $VANTREL_LAB_KEY, the system
// file (Linux) or lab.key in programFolder (Windows). An option or variable
// names a file that must exist; the default places count only when a file is
// there.
LabKeyChoice ChooseLabKeyFile(const std::string& optionPath, const std::string& programFolder);

// The server identity's file beside the key file at keyPath.
std::string LabServerIdentityPath(const std::string& keyPath);

enum class LabKeyLoad { Loaded, Unreadable, Malformed };
// Reads and parses path (at most kMaxLabKeyFileBytes). why is one ASCII line.
LabKeyLoad LoadLabKey(const std::string& path, LabKey& key, std::string& why);
