// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer session over a plain connection.
#include "web/PageServing.h"

namespace page_serving {

template void RunViewer<PlainStream>(net::io_context&, PlainStream&, const PageRequest&, int,
                                     const std::string&, const BrowserServer&);

}  // namespace page_serving
