// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <string>

#include "TestLog.h"

// Creates a folder named from the process id and tick count under the temp path, then points TMP
// and TEMP there; without a path or folder, both variables stay unchanged.
void PointLogAtFreshFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH)
        return;
    std::wstring folder = std::wstring(base) + L"codec-test-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount64());
    if (!CreateDirectoryW(folder.c_str(), nullptr))
        return;
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}
