// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program to its end and returns its standard output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// argv[0] is the program path; cwd empty keeps the current folder. Returns
// false when the program could not be run or did not exit with 0.
bool RunProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string& output);

struct ProgramRun {
    bool ended = false;  // false: still running at the deadline, then killed
    int exitCode = -1;   // when ended: the exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with NAME=VALUE entries set and NAME entries removed
// from the environment, standard input empty, in cwd (empty: the current
// folder), and waits up to deadline. At the deadline the program and what it
// started in its process group are killed.
ProgramRun RunProgramFor(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds deadline, const std::string& cwd = "");
