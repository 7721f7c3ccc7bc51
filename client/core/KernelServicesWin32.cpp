// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// The display name query lives in the security layer.
#define SECURITY_WIN32
#include <secext.h>

#include "core/ClientLog.h"
#include "core/KernelServices.h"
#include "core/ServerAddress.h"

namespace {

constexpr DWORD kPathChars = 260;

std::string Utf8(const wchar_t* text, int length) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring Wide(const std::string& text) {
    int length = static_cast<int>(text.size());
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring result(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
    return result;
}

}  // namespace

// The returned path already ends in a backslash; a failed query leaves the
// folder empty, so the log lands in the current folder.
std::string ClientLogFolder() {
    wchar_t path[kPathChars] = {};
    DWORD length = ::GetTempPathW(kPathChars, path);
    if (length == 0 || length >= kPathChars)
        return "";
    return Utf8(path, static_cast<int>(length));
}

// Text mode: each LF is written as CR LF, as Notepad expects.
bool AppendLogLine(const std::string& path, const std::string& line) {
    std::FILE* file = ::_wfopen(Wide(path).c_str(), L"a");
    if (file == nullptr)
        return false;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
    return true;
}

void WriteDebugCopy(const char* message) {
    ::OutputDebugStringA(message);
    ::OutputDebugStringA("\n");
}

void LocalTimeNow(tm& local, int& milliseconds) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    local = tm{};
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    local.tm_mday = now.wDay;
    local.tm_mon = now.wMonth - 1;
    local.tm_year = now.wYear - 1900;
    milliseconds = now.wMilliseconds;
}

std::string ResolvedPath(const std::string& path) {
    return path;
}

std::string ProgramFolder() {
    wchar_t path[kPathChars] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, kPathChars);
    if (length == 0 || length >= kPathChars)
        return "";
    std::string folder = Utf8(path, static_cast<int>(length));
    size_t separator = folder.find_last_of("\\/");
    if (separator == std::string::npos)
        return "";
    folder.resize(separator + 1);
    return folder;
}

// The C runtime's handles are not inherited unless asked for ("N" says so).
std::FILE* OpenForReading(const std::string& path) {
    return ::_wfopen(Wide(path).c_str(), L"rbN");
}

std::string LocalMachineName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length))
        return "";
    return Utf8(name, static_cast<int>(length));
}

// The display name needs a domain or a Microsoft account that keeps one;
// a local account without it has the login name only.
std::string LocalUserName() {
    wchar_t name[257] = {};
    ULONG displayLength = 257;
    if (::GetUserNameExW(NameDisplay, name, &displayLength) && displayLength > 0)
        return Utf8(name, static_cast<int>(displayLength));
    DWORD length = 257;
    if (!::GetUserNameW(name, &length) || length == 0)
        return "";
    return Utf8(name, static_cast<int>(length - 1));  // the count includes the NUL
}
