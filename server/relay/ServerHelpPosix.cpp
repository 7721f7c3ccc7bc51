// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/ServerHelp.h"

// Started through the installed link, or as the service of that name.
const char* HelpProgramName() {
    return "vantrel-server";
}

std::string HelpOutputLines() {
    return "로그 / log: 터미널에서 실행하면 터미널에, 그 밖에는 시스템 로그에 남습니다.\n"
           "  on a terminal, the terminal; otherwise the system log:\n"
           "  journalctl -u vantrel-server (서비스 / the service), journalctl -t Server\n";
}

std::string HelpLabKeyPlaces() {
    return "$VANTREL_LAB_KEY, /etc/vantrel/lab.key";
}

std::string HelpConfigPlace() {
    return "/etc/vantrel/server.conf";
}
