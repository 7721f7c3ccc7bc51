// SPDX-License-Identifier: GPL-3.0-or-later
// The main() of a Qt test across network namespaces that it makes itself:
// where namespaces cannot be made (needs root, `ip netns` and nftables;
// tried by adding firstNs) it prints a line naming what was not run and
// returns 77; otherwise it opens the root namespace into rootNamespace,
// runs the tests offscreen and deletes the namespaces (deleteNamespaces)
// before and after.
#pragma once

#include <string>

int RunNetnsUiTests(int argc, char** argv, const std::string& firstNs, const char* what,
                    void (*deleteNamespaces)(), int& rootNamespace);
