// SPDX-License-Identifier: GPL-3.0-or-later
// A build without the Wayland test programs has no sway presenter.
#include "Chains.h"

namespace bench {

std::unique_ptr<Chain> MakeSwayChain(const std::string&) {
    return nullptr;
}

bool OnSwayDesktop() {
    return false;
}

std::string OnSwayDesktopCommand(const std::vector<std::string>&) {
    return {};
}

void HideSwayDesktop() {}

}  // namespace bench
