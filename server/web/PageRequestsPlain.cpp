// SPDX-License-Identifier: GPL-3.0-or-later
// Page requests over a plain connection.
#include "web/PageServing.h"

namespace page_serving {

template void ServeRequests<PlainStream>(net::io_context&, PlainStream&, int, const std::string&,
                                         const BrowserServer&, uint64_t,
                                         std::chrono::steady_clock::time_point);

}  // namespace page_serving
