// SPDX-License-Identifier: GPL-3.0-or-later
// The server's one output channel for its console lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Queues one UTF-8 text that carries its own line breaks; a writer thread
// writes the texts whole and in order. On a terminal the text goes to
// stdout (on Windows to the console as UTF-16); otherwise each line goes to
// syslog (ident "Server"; on Windows the debugger output) and stdout stays
// empty. Never waits for the output: while the terminal takes nothing and
// the queue is full, texts are dropped and counted, and the count is written
// once output moves again. Write failures are ignored.
void ConsoleLog(const std::string& text);

// The line that reports dropped texts.
std::string DroppedLinesText(uint64_t count);

// Waits until every queued text is written; false after the time-out.
bool FlushConsoleLog(std::chrono::milliseconds timeout);

// Lets a test see every text, at once and in the caller's thread, instead of
// the terminal or syslog. An empty function restores the normal output.
void SetConsoleLogSinkForTesting(std::function<void(const std::string&)> sink);
