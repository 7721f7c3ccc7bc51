// Runs a program to its end and returns its standard output.
#pragma once

#include <string>
#include <vector>

// argv[0] is the program path; cwd empty keeps the current folder. Returns
// false when the program could not be run or did not exit with 0.
bool RunProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string& output);
