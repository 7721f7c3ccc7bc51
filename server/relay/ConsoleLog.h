// The server's one output channel for its console lines.
#pragma once

#include <functional>
#include <string>

// Writes one UTF-8 text that carries its own line breaks, whole, under one
// process-wide mutex. On a terminal the text goes to stdout (on Windows to
// the console as UTF-16); otherwise each line goes to syslog (ident "Server";
// on Windows the debugger output) and stdout stays empty. Write failures are
// ignored.
void ConsoleLog(const std::string& text);

// Lets a test see every text instead of the terminal or syslog. The sink is
// called under the log mutex; an empty function restores the normal output.
void SetConsoleLogSinkForTesting(std::function<void(const std::string&)> sink);
