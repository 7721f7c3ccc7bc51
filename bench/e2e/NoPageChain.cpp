// SPDX-License-Identifier: GPL-3.0-or-later
// A build without the browser viewer has no page to measure.
#include "Chains.h"

namespace bench {

std::unique_ptr<Chain> MakePageChain(const std::string&) {
    return nullptr;
}

}  // namespace bench
