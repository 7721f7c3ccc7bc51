// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/WriteWhole.h"

#include <unistd.h>

#include <cerrno>

// Moves through the text by the count each call accepted; empty text succeeds without a call.
bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero fails as well, since retrying without progress might never end.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
