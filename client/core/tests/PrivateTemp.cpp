// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateTemp.h"

#include <windows.h>

namespace {

const wchar_t* const kVariables[] = {L"TMP", L"TEMP"};

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    // 0 means unset or empty; from 1024 up the value did not fit.
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

}  // namespace

PrivateTemp::PrivateTemp() {
    std::wstring folder(dir.path.begin(), dir.path.end());  // the folders are ASCII
    for (int i = 0; i < 2; ++i) {
        saved[i] = Variable(kVariables[i]);
        ::SetEnvironmentVariableW(kVariables[i], folder.c_str());
    }
}

PrivateTemp::~PrivateTemp() {
    // An empty saved text removes the variable again.
    for (int i = 0; i < 2; ++i)
        ::SetEnvironmentVariableW(kVariables[i], saved[i].empty() ? nullptr : saved[i].c_str());
}
