// SPDX-License-Identifier: GPL-3.0-or-later
// Points the client log at a private folder and reads its lines back.
#pragma once

#include <string>
#include <vector>

// Points the client log at a fresh folder (once per process), empties the log
// file and resets the message count.
void StartTestLog();
// The platform part: the log's folder variable (XDG_STATE_HOME on Linux, TMP
// and TEMP on Windows) set to a new folder. TestLogFolder*.cpp.
void PointLogAtFreshFolder();
// The messages logged since StartTestLog, without their time stamps.
std::vector<std::string> LogMessages();
// How many messages begin with prefix.
int CountLogMessages(const std::string& prefix);
