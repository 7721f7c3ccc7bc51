// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer session over a TLS connection.
#include "web/PageServing.h"

namespace page_serving {

template void RunViewer<TlsStream>(net::io_context&, TlsStream&, const PageRequest&, int,
                                   const std::string&, const BrowserServer&);

}  // namespace page_serving
