// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows form of the teacher password file's mode: a protected access
// list of SYSTEM and the Administrators only, nothing inherited, and no
// reparse point followed.
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "teacher/TeacherPassword.h"

namespace {

namespace fs = std::filesystem;

std::wstring AccessList(const fs::path& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return L"<unreadable>";
    wchar_t* text = nullptr;
    std::wstring result = L"<no text>";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

// Wine keeps a file's access list only where the file system holds extended
// attributes, and otherwise makes one up from the Unix mode.
bool UnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(TeacherFileAccess, OnlySystemAndTheAdministrators) {
    if (UnderWine())
        GTEST_SKIP() << "Wine keeps no access list here; this runs on Windows";
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir = fs::temp_directory_path() / ("teacher-acl-" + std::to_string(stamp));
    const fs::path file = dir / "teacher.pass";
    std::string why;
    ASSERT_TRUE(WriteTeacherPasswordFile(file.string(), "pw", why)) << why;
    EXPECT_EQ(AccessList(file), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    EXPECT_EQ(CheckTeacherPasswordFile(file.string(), "pw"), PasswordCheck::Match);
    // Written again, the file keeps that list (the new one replaces it).
    ASSERT_TRUE(WriteTeacherPasswordFile(file.string(), "pw2", why)) << why;
    EXPECT_EQ(AccessList(file), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    EXPECT_FALSE(fs::exists(dir / "teacher.pass.new"));
    fs::remove_all(dir);
}

}  // namespace
