// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdlib.h>

#include <filesystem>

#include "TestSupport.h"

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtcore-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path = made != nullptr ? std::string(made) + "/" : std::string();
}
