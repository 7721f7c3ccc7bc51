// SPDX-License-Identifier: GPL-3.0-or-later
#include "BrowserCommand.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Tries the folders in PATH order and returns the first candidate this user may execute, as the
// full path. Empty when none fits.
std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        // For the last folder, end is npos and the length passed to substr is far too large, but
        // substr stops at the end of the string. The check after the access call then ends the
        // loop.
        size_t end = folders.find(':', start);
        std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string ChromiumPath() {
    // A set CHROMIUM is returned as it is, without checking that it exists; an empty one counts as
    // unset.
    if (const char* set = std::getenv("CHROMIUM"); set != nullptr && set[0] != '\0')
        return set;
    return OnPath("chromium");
}

std::string FirefoxPath() {
    return OnPath("firefox-esr");
}

std::vector<std::string> ChromiumArguments(const std::string& profile, bool headless) {
    // The first element is an empty string when no Chromium is found, so callers check
    // ChromiumPath before starting it.
    std::vector<std::string> args = {ChromiumPath()};
    if (headless)
        args.push_back("--headless=new");
    for (const char* flag : {"--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--autoplay-policy=no-user-gesture-required"})
        args.push_back(flag);
    args.push_back("--user-data-dir=" + profile);
    // WebGL on the software renderer: the page paints with it where it can.
    args.push_back("--enable-unsafe-swiftshader");
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0)
        args.push_back("--no-sandbox");
    return args;
}

bool WriteFirefoxPrefs(const std::string& profile) {
    // Firefox reads user.js at each start and lets it override the profile's saved preferences.
    std::ofstream prefs(profile + "/user.js");
    prefs << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
             "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
             "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
             "user_pref(\"app.update.disabledForTesting\", true);\n"
             "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
             "user_pref(\"media.autoplay.default\", 0);\n";
    // Closing flushes the buffered text, so a write that fails only now still shows in the result,
    // as does a file that could not be opened.
    prefs.close();
    return static_cast<bool>(prefs);
}
