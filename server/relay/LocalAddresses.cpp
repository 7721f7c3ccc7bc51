/*
 * Prints the machine's addresses for users who must type one in, adding the browser links for each
 * address when browserViewers is set.
 */
#include "relay/LocalAddresses.h"

#include <string>

#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"

void PrintLocalAddresses(bool browserViewers) {
    for (const auto& address : LocalIPv4Addresses()) {
        ConsoleLog("   - 이 PC의 IP: " + address + "\n");
        if (browserViewers)
            ConsoleLog("   - 브라우저로 보기: http://" + address + ":" +
                       std::to_string(kHttpViewerPort) + "/  https://" + address + ":" +
                       std::to_string(kHttpsViewerPort) + "/\n");
    }
}
