// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// execv's argument vector; the strings stay owned by argv.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the vector by this null.
    args.push_back(nullptr);
    return args;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string& output) {
    int out[2];
    if (::pipe(out) != 0)
        return false;
    std::vector<char*> args = ArgumentPointers(argv);
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    output.clear();
    char buffer[512];
    // Reading comes before waitpid: a child facing a full pipe would block in its write and not
    // exit.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) != 0;) {
        if (n < 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's own 126 (chdir failed) and 127 (execv failed) give false here, as does death by
    // a signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

void ApplyEnvironment(const std::vector<std::string>& env) {
    for (const std::string& entry : env) {
        // The first '=' splits: "A=b=c" sets A to "b=c", "A=" sets it to an empty value, and "A"
        // removes it.
        size_t equals = entry.find('=');
        if (equals == std::string::npos)
            ::unsetenv(entry.c_str());
        else
            ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

// Reads both pipes until they close or the deadline passes.
void Collect(int out, int err, ProgramRun& run, std::chrono::steady_clock::time_point until) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The wait shrinks each round, so a child that keeps printing cannot stretch the deadline.
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[512];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            // poll skips a negative descriptor, so a finished pipe drops out while the other is
            // still read.
            if (n <= 0)
                fds[i].fd = -1;
            else
                texts[i]->append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace

ProgramRun RunProgramFor(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds deadline, const std::string& cwd) {
    ProgramRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    std::vector<char*> args = ArgumentPointers(argv);
    pid_t pid = ::fork();
    if (pid == 0) {
        int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ApplyEnvironment(env);
        ::setpgid(0, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid > 0)
        ::setpgid(pid, pid);  // as the child does, whichever runs first
    ::close(out[1]);
    ::close(err[1]);
    auto until = std::chrono::steady_clock::now() + deadline;
    if (pid > 0)
        Collect(out[0], err[0], run, until);
    ::close(out[0]);
    ::close(err[0]);
    if (pid < 0)
        return run;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        ::usleep(5000);
    }
    run.ended = true;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
