// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's parts of the server's --help text, one backend per
// platform (ServerHelpPosix.cpp, ServerHelpWin32.cpp): the name in the
// usage line and where the program's output goes.
#pragma once

#include <string>

const char* HelpProgramName();
std::string HelpOutputLines();

// Where the server looks for a lab key when no --lab-key is given.
std::string HelpLabKeyPlaces();

// Where the server reads server.conf when no --config is given.
std::string HelpConfigPlace();
