// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "teacher/TeacherPrompt.h"

bool InputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

namespace {

// The terminal's own settings, put back by a signal that ends the program
// while echo is off, so the shell gets its echo back.
termios echoing{};
volatile sig_atomic_t quiet = 0;
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndResignal(int signal) {
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &echoing);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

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
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;  // the line break still shows, so the next prompt starts a line
    echoing = saved;
    struct sigaction restore {
    }, previous[std::size(kEndingSignals)];
    restore.sa_handler = RestoreAndResignal;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        ::sigaction(kEndingSignals[i], &restore, &previous[i]);
    quiet = 1;
    // Echo goes off before the prompt shows, so nothing typed in answer to
    // it is ever echoed; what was typed before is thrown away.
    bool read = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) == 0;
    if (read) {
        Say(prompt);
        read = ReadLine(limit, line);
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    quiet = 0;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return read;
}
