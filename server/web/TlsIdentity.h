// SPDX-License-Identifier: GPL-3.0-or-later
// The certificate and key the HTTPS viewer port presents: an administrator's
// from /etc/vantrel/tls/, else a self-signed pair made once and kept in the
// server's state folder.
#pragma once

#include <string>

struct TlsIdentity {
    std::string certificateFile;  // PEM, leaf first
    std::string keyFile;          // PEM private key
    std::string fingerprint;      // SHA-256 of the certificate, "AB:CD:..."
};

constexpr char kAdminTlsFolder[] = "/etc/vantrel/tls";

// $STATE_DIRECTORY (set by systemd), else $XDG_STATE_HOME/vantrel, else
// ~/.local/state/vantrel; empty when none can be named.
std::string ServerStateFolder();

// cert.pem and key.pem from adminFolder when both exist, else those of
// stateFolder, made there (self-signed) when missing. False after one
// console line when neither can be had.
bool LoadOrCreateTlsIdentity(const std::string& adminFolder, const std::string& stateFolder,
                             TlsIdentity& identity);
