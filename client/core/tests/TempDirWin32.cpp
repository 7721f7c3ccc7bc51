// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "TestSupport.h"

// No mkdtemp here: the process id and a counter make the name unique, and
// create_directory fails on a name that is taken.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("vtcore-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error))
            path = folder.string() + "\\";
    }
}
