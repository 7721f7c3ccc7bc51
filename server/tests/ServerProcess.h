// SPDX-License-Identifier: GPL-3.0-or-later
// A real Server child process for the tests that run the program itself
// (in a private network namespace, on the fixed ports). SERVER_BINARY is the
// program's path, given by the build.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSockets.h"

// A Server child process; killed (if still running) when this goes.
struct ServerProcess {
    pid_t pid = -1;
    int output = -1;  // pty master or pipe read end
    std::string text;

    // The child's descriptor limit, when the test sets one.
    std::optional<rlimit> descriptors;
    // A terminal that obeys Ctrl-S / Ctrl-Q from the test.
    bool flowControl = false;
    // A terminal as a user has it (echo, line editing, CR LF line ends)
    // instead of a raw one.
    bool cooked = false;
    // The command line's options (plain words: no quoting).
    std::vector<std::string> options;
    // Without a terminal: standard input is a pipe holding this, then its end.
    std::string input;

    // On a terminal (a raw pty, so line breaks arrive unchanged) or with
    // stdout and stderr sent into a pipe.
    void Start(bool terminal) {
        if (terminal) {
            termios raw{};
            cfmakeraw(&raw);
            if (flowControl) {
                raw.c_iflag |= IXON;
                raw.c_cc[VSTOP] = 0x13;   // Ctrl-S
                raw.c_cc[VSTART] = 0x11;  // Ctrl-Q
            }
            pid = forkpty(&output, nullptr, cooked ? nullptr : &raw, nullptr);
            if (pid == 0)
                Exec();
        } else {
            int fds[2], in[2];
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::pipe(in), 0);
            pid = ::fork();
            if (pid == 0) {
                ::dup2(fds[1], STDOUT_FILENO);
                ::dup2(fds[1], STDERR_FILENO);
                ::dup2(in[0], STDIN_FILENO);
                ::close(in[1]);
                Exec();
            }
            ::close(fds[1]);
            ::close(in[0]);
            ASSERT_EQ(::write(in[1], input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            ::close(in[1]);
            output = fds[0];
        }
        ASSERT_GT(pid, 0);
    }
    // SERVER_COMMAND, when set, is a shell command that starts another build
    // of the program in its place (Server.exe under Wine).
    [[noreturn]] void Exec() {
        if (descriptors)
            ::setrlimit(RLIMIT_NOFILE, &*descriptors);
        if (const char* command = std::getenv("SERVER_COMMAND")) {
            std::string line = std::string("exec ") + command;  // the same pid, for Kill
            for (const std::string& option : options)
                line += " " + option;
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        }
        std::vector<char*> argv = {const_cast<char*>(SERVER_BINARY)};
        for (const std::string& option : options)
            argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        ::execv(SERVER_BINARY, argv.data());
        ::_exit(127);
    }

    // Reads output until it contains needle; false after the deadline or at
    // the end of the output.
    bool ReadUntil(const std::string& needle) {
        auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (text.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (!ReadSome(100))
                return false;
        }
        return true;
    }
    // Reads what is there; false at the end of the output.
    bool ReadSome(int waitMs) {
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return true;
        char buffer[4096];
        ssize_t n = ::read(output, buffer, sizeof(buffer));
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
        if (std::getenv("SERVER_COMMAND"))
            NormaliseWineConsole(text);
        return true;
    }
    // Wine's console on a terminal hides and shows the cursor around every
    // write and ends lines with CR LF; and Windows' resolver gives 127.0.0.1
    // for a machine without a network, where Linux lists no address. Left
    // out, the text is what the Linux program prints.
    static void NormaliseWineConsole(std::string& text) {
        for (const char* noise : {"\x1b[?25l", "\x1b[?25h", "\r"}) {
            for (size_t at; (at = text.find(noise)) != std::string::npos;)
                text.erase(at, std::strlen(noise));
        }
        const std::string address = "   - 이 PC의 IP: ";
        for (size_t at; (at = text.find(address)) != std::string::npos;) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            text.erase(at, end + 1 - at);
        }
    }
    // Waits for the process to end by itself; its exit code, or -1.
    int WaitExit() {
        auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (std::chrono::steady_clock::now() < deadline) {
            ReadSome(10);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (ReadSome(10) && ReadSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
    void Kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~ServerProcess() {
        Kill();
        if (output >= 0)
            ::close(output);
    }
};

inline int ConnectWhenReady(const char* source = "127.0.0.1") {
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ConnectLoopback(kTcpPort, source);
        if (fd >= 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}
