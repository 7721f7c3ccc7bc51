// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's password dialog in USER32: a prompt, a hidden edit field,
// OK and Cancel, from a template built in memory (the program has no
// resource file). Window thread only.
#include <windows.h>

#include <string>
#include <vector>

#include "protocol/TeacherMessages.h"
#include "win32/Win32Window.h"

namespace {

constexpr WORD kPasswordFieldId = 100;
constexpr WORD kButtonClass = 0x0080, kEditClass = 0x0081, kStaticClass = 0x0082;

// The template's words: DLGTEMPLATE and its items, each item on a DWORD.
struct Template {
    std::vector<WORD> words;

    void Add(DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    }
    void Text(const std::wstring& text) {
        words.insert(words.end(), text.begin(), text.end());
        words.push_back(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
              const std::wstring& text) {
        if (words.size() % 2 != 0)
            words.push_back(0);
        Add(style | WS_CHILD | WS_VISIBLE);
        Add(0);  // extended style
        for (short v : {x, y, cx, cy})
            words.push_back(static_cast<WORD>(v));
        words.push_back(id);
        words.push_back(0xFFFF);
        words.push_back(cls);
        Text(text);
        words.push_back(0);  // no creation data
    }
};

Template PasswordTemplate(const std::wstring& caption, const std::wstring& prompt) {
    Template t;
    t.Add(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.Add(0);
    t.words.push_back(4);  // items
    for (short v : {0, 0, 200, 72})
        t.words.push_back(static_cast<WORD>(v));
    t.words.push_back(0);  // no menu
    t.words.push_back(0);  // the standard class
    t.Text(caption);
    t.words.push_back(9);
    t.Text(kWindowFontFace);
    t.Item(SS_LEFT, 8, 8, 184, 10, 0xFFFF, kStaticClass, prompt);
    t.Item(ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 22, 184, 14, kPasswordFieldId,
           kEditClass, L"");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 84, 46, 52, 16, IDOK, kButtonClass, L"확인");
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, 140, 46, 52, 16, IDCANCEL, kButtonClass, L"취소");
    return t;
}

// Moves the field's text into *typed and clears the field.
void TakeField(HWND dialog, std::wstring* typed) {
    HWND field = GetDlgItem(dialog, kPasswordFieldId);
    std::wstring buffer(kMaxTeacherLoginBytes + 1, L'\0');
    const int n = GetWindowTextW(field, buffer.data(), static_cast<int>(buffer.size()));
    typed->assign(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
    SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
    SetWindowTextW(field, L"");
}

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SendDlgItemMessageW(dialog, kPasswordFieldId, EM_LIMITTEXT, kMaxTeacherLoginBytes,
                                0);
            SetFocus(GetDlgItem(dialog, kPasswordFieldId));
            return FALSE;  // the focus is set
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                auto* typed = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(dialog, DWLP_USER));
                if (LOWORD(wParam) == IDOK)
                    TakeField(dialog, typed);
                EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

bool AskPasswordDialog(HWND owner, const std::string& caption, const std::string& prompt,
                       std::string& password) {
    Template t = PasswordTemplate(Wide(caption), Wide(prompt));
    std::wstring typed;
    const INT_PTR done = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.words.data()), owner,
        PasswordProc, reinterpret_cast<LPARAM>(&typed));
    bool ok = done == 1 && !typed.empty();
    if (ok) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()),
                                          nullptr, 0, nullptr, nullptr);
        password.assign(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()),
                            password.data(), n, nullptr, nullptr);
    }
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return ok;
}
