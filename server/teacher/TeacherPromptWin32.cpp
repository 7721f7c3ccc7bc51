// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "teacher/TeacherPrompt.h"
#include "teacher/WideText.h"

bool InputIsTerminal() {
    DWORD mode = 0;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    return input != INVALID_HANDLE_VALUE && input != nullptr && ::GetConsoleMode(input, &mode);
}

namespace {

void Say(const std::wstring& text) {
    DWORD written = 0;
    HANDLE output = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!::WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(),
                        static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool ReadHiddenLine(const std::string& prompt, size_t limit, std::string& line) {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!::GetConsoleMode(input, &saved))
        return false;
    Say(Wide(prompt));
    ::SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring wide;
    bool ended = false, ok = false;
    while (!ended) {
        wchar_t buffer[256];
        DWORD read = 0;
        if (!::ReadConsoleW(input, buffer, 256, &read, nullptr) || read == 0)
            break;
        for (DWORD i = 0; i < read && !ended; ++i) {
            // A line ends in CR LF; both are taken, so the next read starts fresh.
            if (buffer[i] == L'\n')
                ended = ok = true;
            else if (buffer[i] != L'\r')
                wide += buffer[i];
        }
    }
    ::SetConsoleMode(input, saved);
    Say(L"\r\n");
    line = Utf8(wide);
    return ok && line.size() <= limit;
}
