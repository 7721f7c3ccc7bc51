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
// from the environment, standard input empty, and waits up to deadline.
ProgramRun RunProgramFor(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds deadline);
