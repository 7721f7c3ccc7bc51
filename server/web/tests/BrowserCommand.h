// SPDX-License-Identifier: GPL-3.0-or-later
// How the browser tests and benchmarks start the browsers: where they are,
// Chromium's flags and Firefox's profile preferences, the same for a
// headless browser and for one in a window on an X display.
#pragma once

#include <string>
#include <vector>

// $CHROMIUM, else chromium on PATH; empty when there is none.
std::string ChromiumPath();
// firefox-esr on PATH, or empty.
std::string FirefoxPath();

// Chromium's command line (the program first) up to the url, with a fresh
// profile in the folder given: software rendering with WebGL on
// SwiftShader, no first-run or background traffic, media that plays
// unasked. headless false: a window on $DISPLAY.
std::vector<std::string> ChromiumArguments(const std::string& profile, bool headless);

// Writes the preferences of a quiet Firefox profile into the folder.
bool WriteFirefoxPrefs(const std::string& profile);
