#include <cstdio>

#include "protocol/ProgramOptions.h"
#include "relay/ServerProgram.h"

int main(int argc, char** argv) {
    int answered = AnswerProgramOptions(argc, argv, ServerHelpText(), stdout, stderr);
    if (answered >= 0)
        return answered;
    return RunServer();
}
