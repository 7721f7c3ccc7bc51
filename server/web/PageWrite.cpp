// SPDX-License-Identifier: GPL-3.0-or-later
// Writing to a viewer page: over TLS through the connection's thread; a
// plain connection's writes, which go straight to its socket, are
// instantiated here too.
#include "web/PageServing.h"

namespace page_serving {

template bool WriteToPage<PlainStream>(const std::shared_ptr<ViewerLink<PlainStream>>&, int,
                                       uint8_t, const SharedPayload&);
template bool WriteToPage<TlsStream>(const std::shared_ptr<ViewerLink<TlsStream>>&, int, uint8_t,
                                     const SharedPayload&);

}  // namespace page_serving
