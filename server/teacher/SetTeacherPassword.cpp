// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/SetTeacherPassword.h"

#include <cstring>

#include "teacher/TeacherPassword.h"
#include "teacher/TeacherPrompt.h"

namespace {

// Gets a new teacher password and hands it to WriteTeacherPasswordFile.
// IsSetTeacherPasswordCommand tells whether the command line asks for this; RunSetTeacherPassword
// then checks the arguments, reads from standard input or from the terminal through AskTwice, and
// turns the outcome into an exit code. Nothing is written until a whole, non-empty password has
// been read.
constexpr int kAttempts = 3;

const char kOption[] = "--set-teacher-password";
const char kFromStdin[] = "--password-stdin";

// One line of standard input, its line break (LF or CR LF) not kept.
bool ReadStdinLine(std::string& line) {
    line.clear();
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
        // The line may grow to one byte over the limit, which leaves room for the CR of a CR LF
        // ending; the check after the loop refuses the line if that extra byte was no CR.
        if (line.size() > kMaxTeacherPasswordBytes)
            return false;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line.size() <= kMaxTeacherPasswordBytes;
}

// Twice, the same both times; false after three failed attempts.
bool AskTwice(std::string& password, ProgramTextWriter write) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string first, second;
        // A failed read ends the whole dialogue instead of using up an attempt, since it is taken
        // as the end of input. Empty and differing entries do use one up.
        if (!ReadHiddenLine("새 교사 비밀번호 / new teacher password: ", kMaxTeacherPasswordBytes,
                            first) ||
            !ReadHiddenLine("한 번 더 / once more: ", kMaxTeacherPasswordBytes, second)) {
            write(stderr, "입력이 끝났습니다 / input ended\n");
            return false;
        }
        if (first.empty()) {
            write(stderr, "비밀번호가 비어 있습니다 / the password is empty\n");
        } else if (first != second) {
            write(stderr, "두 번 입력한 비밀번호가 다릅니다 / the two entries differ\n");
        } else {
            password = first;
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsSetTeacherPasswordCommand(int argc, char** argv) {
    // Only the first argument counts; the option in a later place is not recognised.
    return argc >= 2 && std::strcmp(argv[1], kOption) == 0;
}

int RunSetTeacherPassword(int argc, char** argv, const std::string& path, ProgramTextWriter write) {
    const bool fromStdin = argc == 3 && std::strcmp(argv[2], kFromStdin) == 0;
    // With argc 2 the password is asked for on the terminal; with argc 3 the last argument must be
    // --password-stdin; anything longer is a usage error.
    if (argc > 3 || (argc == 3 && !fromStdin)) {
        write(stderr, std::string("사용법 / usage: ") + ProgramName(argv[0]) + " " + kOption +
                          " [" + kFromStdin + "]\n");
        return 2;
    }
    std::string password;
    if (fromStdin) {
        if (!ReadStdinLine(password) || password.empty()) {
            write(stderr,
                  "표준 입력의 첫 줄이 비었거나 너무 깁니다 / the first line of "
                  "standard input is empty or too long\n");
            return 1;
        }
    } else if (!InputIsTerminal()) {
        write(stderr, std::string("터미널에서 실행해 주세요 / run it on a terminal (or give ") +
                          kFromStdin + ")\n");
        return 1;
    } else if (!AskTwice(password, write)) {
        return 1;
    }
    std::string why;
    if (!WriteTeacherPasswordFile(path, password, why)) {
        write(stderr, "교사 비밀번호를 저장하지 못했습니다 / not saved: " + why + "\n");
        return 1;
    }
    write(stdout, "교사 비밀번호를 저장했습니다 / saved: " + path + "\n");
    return 0;
}

std::string SetTeacherPasswordHelp() {
    return std::string("  ") + kOption + " [" + kFromStdin +
           "]\n"
           "             교사 비밀번호를 정합니다: 터미널에서 두 번 묻고(화면에 보이지 않음)\n"
           "             " +
           TeacherPasswordPath() +
           " 에 PBKDF2-SHA256 으로 저장합니다.\n"
           "             sets the teacher password: asks twice on the terminal (not shown)\n"
           "             and stores it as PBKDF2-SHA256 in the file above (owner only).\n"
           "             " +
           kFromStdin + ": 표준 입력의 첫 줄을 씁니다 / takes standard input's first line.\n";
}
