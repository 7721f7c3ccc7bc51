// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ServerHelp.h"

const char* HelpProgramName() {
    return "Server.exe";
}

// As WriteConsoleText sends them: the console, else the debugger output.
std::string HelpOutputLines() {
    return "로그 / log: 콘솔 창에서 실행하면 그 창에 표시됩니다. 출력을 파일로 돌리면\n"
           "  디버거 출력(DebugView 로 볼 수 있음)으로 가고 파일은 비어 있습니다.\n"
           "  in a console window, that window; with the output redirected, the\n"
           "  debugger output (visible with DebugView), and the file stays empty.\n";
}

std::string HelpLabKeyPlaces() {
    return "%VANTREL_LAB_KEY%, lab.key beside the program / 프로그램 옆";
}

std::string HelpConfigPlace() {
    return "server.conf beside the program / 프로그램 옆";
}
