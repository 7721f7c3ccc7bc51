#include <cstdio>

#include "protocol/ProgramOptions.h"
#include "relay/ConsoleOutput.h"
#include "relay/ServerProgram.h"

int main(int argc, char** argv) {
    PrepareConsoleForUtf8();  // the help and usage texts are UTF-8
    int answered = AnswerProgramOptions(argc, argv, ServerHelpText(), stdout, stderr);
    if (answered >= 0)
        return answered;
    return RunServer();
}
