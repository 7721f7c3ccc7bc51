// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer page's files, built into the program.
#pragma once

#include <cstddef>
#include <string_view>

struct PageAsset {
    std::string_view path;         // "/", "/viewer.js", ...
    std::string_view contentType;  // every asset is UTF-8 text
    std::string_view bytes;
};

// The asset served for a request path (query already removed), or null.
const PageAsset* FindPageAsset(std::string_view path);
