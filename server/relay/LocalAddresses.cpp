#include "relay/LocalAddresses.h"

#include "relay/ConsoleLog.h"

void PrintLocalAddresses() {
    for (const auto& address : LocalIPv4Addresses()) {
        ConsoleLog("   - 이 PC의 IP: " + address + "\n");
    }
}
