#include "relay/ServerProgram.h"
#include "web/BrowserViewers.h"

int main() {
    return RunServer(StartDefaultBrowserViewers);
}
