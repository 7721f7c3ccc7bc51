// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's answer to a share dialog, kept between runs: one restore
// token per monitor choice in $XDG_STATE_HOME/vantrel/ (else
// ~/.local/state/vantrel/), so the next share of that monitor starts
// without a dialog.
#pragma once

#include <string>

// The folder the tokens live in; empty when neither variable is set.
std::string RestoreTokenFolder();

// The token kept under key (letters, digits, '-', '_'), or empty.
std::string LoadRestoreToken(const std::string& key);

// Keeps token under key, replacing the old one; an empty token removes it.
bool SaveRestoreToken(const std::string& key, const std::string& token);
