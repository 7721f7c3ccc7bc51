// SPDX-License-Identifier: GPL-3.0-or-later
#include <io.h>
#include <windows.h>

#include "relay/ConsoleOutput.h"

namespace {

std::wstring Widen(const std::string& text) {
    int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              length);
    }
    return wide;
}

}  // namespace

void PrepareConsoleForUtf8() {
    ::SetConsoleOutputCP(CP_UTF8);
}

// WriteConsoleW shows UTF-16 whatever the console's code page; UTF-8 as the
// output code page keeps anything else written there readable too. When the
// output is not a console (redirected to a file or a pipe) the lines go to
// the debugger output only, so the file stays empty.
void WriteConsoleText(const std::string& text) {
    static const bool codePageSet = (PrepareConsoleForUtf8(), true);
    (void)codePageSet;
    std::wstring wide = Widen(text);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        ::OutputDebugStringW(wide.c_str());
    }
}

void WriteProgramText(std::FILE* stream, const std::string& text) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        std::wstring wide = Widen(text);
        DWORD written = 0;
        ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
