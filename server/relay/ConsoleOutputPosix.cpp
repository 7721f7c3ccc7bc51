// SPDX-License-Identifier: GPL-3.0-or-later
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "relay/ConsoleOutput.h"

namespace {

// A plain bool is enough, as only the console writer thread gets here.
bool syslogOpened = false;

void WriteToTerminal(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        // A signal arrived before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // write may take only part of the text; the loop goes on with the rest.
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// syslog has no notion of a blank line, so empty lines are left out.
void WriteToSyslog(const std::string& text) {
    if (!syslogOpened) {
        openlog("Server", LOG_NDELAY, LOG_USER);
        syslogOpened = true;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            std::string line = text.substr(start, end - start);
            // The "%s" format keeps a percent sign in the line from being read as a conversion.
            syslog(LOG_INFO, "%s", line.c_str());
        }
        // Steps over the break: "a\n\nb" sends "a" from 0, finds nothing between 2 and 2, then
        // sends "b" from 3.
        start = end + 1;
    }
}

}  // namespace

void PrepareConsoleForUtf8() {}

void WriteConsoleText(const std::string& text) {
    if (::isatty(STDOUT_FILENO)) {
        WriteToTerminal(text);
    } else {
        WriteToSyslog(text);
    }
}

void WriteProgramText(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
}
