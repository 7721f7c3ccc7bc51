// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <aclapi.h>
#include <sddl.h>

#include "teacher/TeacherFiles.h"
#include "teacher/WideText.h"

namespace {

// Reads and replaces the password file on Windows and says where it lies by default.
// WritePrivateFile prepares the folder, writes a private file with .new added to the name, and
// moves it over the old one only once access list and contents are in place, so a failure before
// the move leaves the old file as it was. Fail adds the thread's last error to the message, so it
// has to run before another call changes that value.
bool Fail(std::string& why, const std::string& what) {
    why = what + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
}

}  // namespace

// Full access for SYSTEM and the Administrators, nobody else, inherited
// from nothing: the Windows form of 0600 for a file an administrator sets.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& why) {
    const std::wstring wide = Wide(path);
    const size_t slash = wide.find_last_of(L"\\/");
    // Only the last folder is made: for C:\lab\teacher.pass that is C:\lab, and its parents must
    // exist already. A bare file name needs no folder.
    if (slash != std::wstring::npos && slash > 0 &&
        !::CreateDirectoryW(wide.substr(0, slash).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(why, "cannot create the folder of " + path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        why = path + " is not a plain file";
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
        return Fail(why, "cannot make the file's access list");
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    const std::wstring fresh = wide + L".new";
    ::DeleteFileW(fresh.c_str());
    // The access list is given at creation, so it does not wait for SetSecurityInfo below, which
    // in turn needs the WRITE_DAC right asked for here.
    HANDLE file = ::CreateFileW(fresh.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ::LocalFree(descriptor);
        return Fail(why, "cannot create " + path + ".new");
    }
    // The list is set once more on the open file and checked: a file system
    // that cannot keep it is refused rather than left readable by all.
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    DWORD set = ::SetSecurityInfo(file, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, list, nullptr);
    ::LocalFree(descriptor);
    // SetSecurityInfo returns its error code instead of setting the last error, so the code is put
    // there for Fail after the clean-up calls.
    if (set != ERROR_SUCCESS) {
        ::CloseHandle(file);
        ::DeleteFileW(fresh.c_str());
        ::SetLastError(set);
        return Fail(why, "cannot make " + path + " private");
    }
    DWORD written = 0;
    bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && ::FlushFileBuffers(file);
    ::CloseHandle(file);
    if (!ok || !::MoveFileExW(fresh.c_str(), wide.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Called before DeleteFileW, which could replace the error code.
        Fail(why, "cannot write " + path);
        ::DeleteFileW(fresh.c_str());
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string& text) {
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // One byte more than allowed is asked for, to tell a full file from an oversized one: with
    // limit 100, reading 100 bytes passes and 101 fails.
    text.assign(limit + 1, '\0');
    DWORD read = 0;
    bool ok = ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
              read <= limit;
    ::CloseHandle(file);
    text.resize(read);
    return ok;
}

std::string DefaultTeacherPasswordPath() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // 0 is a failure and MAX_PATH a truncated path; both fall back to a name relative to the
    // working directory.
    if (length == 0 || length >= MAX_PATH)
        return "teacher.pass";
    std::wstring folder(path, length);
    folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
    return Utf8(folder) + "teacher.pass";
}
