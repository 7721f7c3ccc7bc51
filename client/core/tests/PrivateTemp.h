// SPDX-License-Identifier: GPL-3.0-or-later
// Points the user's temporary folder (TMP and TEMP), and with it the
// client's log, at a private folder for the life of the object.
#pragma once

#include <string>

#include "TestSupport.h"

struct PrivateTemp {
    TempDir dir;
    PrivateTemp();
    ~PrivateTemp();
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;
    std::wstring saved[2];  // TMP and TEMP before
    std::string LogPath() const { return dir.path + "VantrelClient.log"; }
};
