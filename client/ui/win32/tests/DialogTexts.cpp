// SPDX-License-Identifier: GPL-3.0-or-later
// dialog_texts.exe: prints the caption and text of every visible message box
// of the Wine session (or Windows desktop) it runs in, one "caption<TAB>text"
// record each, text line breaks as they are, records ended by a NUL byte,
// all in UTF-8 on standard output. The Linux-driven Client.exe test reads a
// box's text with it, which the X server only sees as pixels.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string converted(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                            converted.data(), size, nullptr, nullptr);
    }
    return converted;
}

BOOL CALLBACK AddBox(HWND window, LPARAM records) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (!IsWindowVisible(window) || std::wstring(className) != L"#32770")
        return TRUE;
    wchar_t caption[512] = {}, text[4096] = {};
    GetWindowTextW(window, caption, 512);
    GetDlgItemTextW(window, 0xFFFF, text, 4096);  // the box's text control
    std::string& all = *reinterpret_cast<std::string*>(records);
    all += Utf8(caption) + "\t" + Utf8(text);
    all.push_back('\0');
    return TRUE;
}

}  // namespace

int main() {
    std::string records;
    EnumWindows(AddBox, reinterpret_cast<LPARAM>(&records));
    // The bytes as they are: no C runtime conversion of line ends.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), records.data(), static_cast<DWORD>(records.size()),
              &written, nullptr);
    return 0;
}
