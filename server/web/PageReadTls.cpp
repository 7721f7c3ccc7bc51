// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a viewer page's messages over a TLS connection.
#include "web/PageServing.h"

namespace page_serving {

template void ReadFromPage<TlsStream>(const std::shared_ptr<ViewerLink<TlsStream>>&,
                                      const std::shared_ptr<ClientSession>&, const BrowserServer&,
                                      const std::shared_ptr<beast::flat_buffer>&,
                                      const std::shared_ptr<PageWatch>&);

}  // namespace page_serving
