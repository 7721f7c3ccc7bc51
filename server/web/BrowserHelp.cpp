// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/BrowserHelp.h"

#include <string>

#include "protocol/Protocol.h"
#include "web/TlsIdentity.h"

namespace {

// Fills the ports and files parts of the server's help text, each entry in Korean and then
// English. The port numbers and the administrator's folder are put in from the program's
// constants, while the state folder is looked up on each call. Nothing is opened or checked here,
// so the text names the files whether or not they exist.
std::string PairIn(const std::string& folder) {
    return folder + "/cert.pem, " + folder + "/key.pem";
}

}  // namespace

ServerHelpParts BrowserViewerHelp() {
    // May be empty when there is no state folder; the text then says so, since joining an empty
    // folder would give "/cert.pem, /key.pem".
    const std::string state = ServerStateFolder();
    ServerHelpParts parts;
    parts.ports = "  " + std::to_string(kHttpViewerPort) +
                  "/tcp  브라우저로 보기 (HTTP) / browser viewers over HTTP\n"
                  "  " +
                  std::to_string(kHttpsViewerPort) +
                  "/tcp  브라우저로 보기 (HTTPS) / browser viewers over HTTPS\n";
    parts.files =
        "파일 / files:\n"
        "  " +
        PairIn(kAdminTlsFolder) +
        "\n"
        "    읽음: 관리자가 둔 HTTPS 인증서와 키, 둘 다 있으면 이것을 씁니다.\n"
        "    read: the administrator's HTTPS certificate and key, used when both exist.\n"
        "  " +
        (state.empty() ? std::string("(상태 폴더 없음 / no state folder)") : PairIn(state)) +
        "\n"
        "    그 밖에는: 처음 실행할 때 여기에 자체 서명 인증서를 만들어 두고 그 뒤로 이것을 "
        "씁니다.\n"
        "    otherwise: a self-signed certificate, written here on the first start and\n"
        "    read again later. 폴더 / folder: $STATE_DIRECTORY (서비스 / the service),\n"
        "    else $XDG_STATE_HOME/vantrel, else ~/.local/state/vantrel.\n";
    return parts;
}
