// SPDX-License-Identifier: GPL-3.0-or-later
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "teacher/TeacherPrompt.h"

bool InputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

namespace {

void Say(const std::string& text) {
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

// Reads up to a line break; a line over limit is read to its end and refused.
bool ReadLine(size_t limit, std::string& line) {
    line.clear();
    bool tooLong = false;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return !tooLong;
        if (line.size() < limit)
            line += c;
        else
            tooLong = true;
    }
}

}  // namespace

bool ReadHiddenLine(const std::string& prompt, size_t limit, std::string& line) {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the line break still shows, so the next prompt starts a line
    // Echo goes off before the prompt shows, so nothing typed in answer to
    // it is ever echoed; what was typed before is thrown away.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        return false;
    Say(prompt);
    bool read = ReadLine(limit, line);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return read;
}
