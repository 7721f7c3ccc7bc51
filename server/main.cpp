#include <cstdio>

#include "process/ProgramOptions.h"
#include "relay/ConsoleOutput.h"
#include "relay/ServerProgram.h"
#ifdef VANTREL_BROWSER_VIEWERS
#include "web/BrowserViewers.h"
#endif

int main(int argc, char** argv) {
    PrepareConsoleForUtf8();  // the help and usage texts are UTF-8
    int answered =
        AnswerProgramOptions(argc, argv, ServerHelpText(), stdout, stderr, WriteProgramText);
    if (answered >= 0)
        return answered;
#ifdef VANTREL_BROWSER_VIEWERS
    return RunServer(StartDefaultBrowserViewers);
#else
    return RunServer();
#endif
}
