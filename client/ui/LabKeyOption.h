// SPDX-License-Identifier: GPL-3.0-or-later
// The Client's one option of its own: --lab-key FILE, the lab key to use
// instead of the ones the program looks for by itself (ClientLab.h).
#pragma once

#include <string>

// Takes "--lab-key FILE" or "--lab-key=FILE" out of the command line and
// returns FILE (the last one given), so that what remains goes to the
// common --help / --version handling. An option without its value stays
// where it is, and that handling answers it with the usage line.
std::string TakeLabKeyOption(int& argc, char** argv);
