// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramHelp.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <climits>
#include <cstdlib>

#include "core/ClientLog.h"
#include "core/ServerAddress.h"
#include "lab/LabKey.h"
#include "protocol/Protocol.h"

namespace {

// The installed server_ip.txt is a link to the administrator's conffile;
// the help names both.
std::string ServerIpFileText() {
    std::string path = ProgramFolder() + "server_ip.txt";
    char target[PATH_MAX] = {};
    // realpath fails when the file is missing or its link leads nowhere; the plain path then still
    // tells the user where the file belongs. The comparison leaves the arrow out when resolving
    // changes nothing, but a link in one of the folders above the file brings it out too.
    if (::realpath(path.c_str(), target) != nullptr && path != target)
        path += std::string(" -> ") + target;
    return path;
}

}  // namespace

// Builds the text anew on each call and takes the ports, key path and log path from shared
// constants and functions, so the help follows when those change. Adjacent literals join at
// compile time; a plus sign marks where a run-time value goes in.
std::string ClientHelpText() {
    const std::string tcp = std::to_string(kTcpPort), udp = std::to_string(kDiscoveryPort);
    return "실습실 화면 공유 클라이언트 (Vantrel Client v2)\n"
           "The lab screen sharing client (Vantrel Client v2)\n"
           "\n"
           "사용법 / usage: vantrel-client [--lab-key FILE] [--help | --version]\n"
           "\n"
           "실습실의 모든 PC에서 실행하는 창 프로그램입니다. 서버를 스스로 찾아 접속하고,\n"
           "\"화면 공유 ▼\" 로 고른 모니터를 다른 PC에 보여 주거나 발표자의 화면을 보여 줍니다.\n"
           "The window program of every lab machine. It finds the server by itself and\n"
           "shows the monitor picked under \"화면 공유 ▼\" to the others, or the presenter's\n"
           "screen.\n"
           "\n"
           "서버 찾기 / finding the server, in this order:\n"
           "  1. " +
           udp + "/udp 브로드캐스트 자동 탐색 / a broadcast probe to " + udp +
           "/udp\n"
           "  2. " +
           ServerIpFileText() +
           "\n"
           "     첫 줄에 서버의 IPv4 주소만 적습니다 / the server's IPv4 address alone on\n"
           "     the first line\n"
           "  3. 127.0.0.1\n"
           "접속 / connects to: 서버의 / the server's " +
           tcp +
           "/tcp\n"
           "실습실 키 / lab key (잠긴 실습실 / a locked lab), the first of:\n"
           "  --lab-key FILE, $" +
           std::string(kLabKeyEnvironment) + ", " + kLabKeyDefaultPath +
           "\n"
           "  키가 있으면 그 실습실의 서버에만 암호화해 연결합니다 / with a key it connects,\n"
           "  encrypted, to that lab's server only\n"
           "멀티캐스트 / multicast (서버의 --multicast / the server's --multicast):\n"
           "  그룹이 이 PC에 닿으면 화면을 그룹에서, 아니면 TCP 로 받습니다 / the video\n"
           "  comes from the group where it reaches this machine, else over TCP; the log\n"
           "  says \"Multicast: the video comes from the group\" or why it stays on TCP\n"
           "로그 / log: " +
           ClientLogPath() + "\n";
}

// Call it once the application object exists: that object becomes the translator's parent, and
// installing fails without it.
bool LoadToolkitTranslations() {
    // The window speaks Korean whatever the session's language is, so the
    // toolkit's own texts follow the window, not the locale.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // load tries qtbase_ko_KR.qm first and then shorter names such as qtbase_ko.qm, so a general
    // Korean file is enough.
    if (!translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Nothing refers to the translator yet, so it can go now instead of staying with the
        // application until exit.
        delete translator;
        return false;
    }
    // Installing does not take ownership; the parent set above keeps the translator alive while
    // texts are looked up in it.
    return QCoreApplication::installTranslator(translator);
}
