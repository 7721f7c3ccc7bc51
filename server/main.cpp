// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <string>

#include "process/ProgramOptions.h"
#include "relay/ConsoleOutput.h"
#include "relay/LockedLab.h"
#include "relay/ServerProgram.h"
#include "teacher/SetTeacherPassword.h"
#include "teacher/TeacherPassword.h"
#ifdef VANTREL_BROWSER_VIEWERS
#include "web/BrowserHelp.h"
#include "web/BrowserViewers.h"
#endif

// Offers the command line to each start-up mode in turn: the teacher password command, the options
// that are answered with text, making a new lab, and last the server itself. The result of the
// mode that runs becomes the exit code; server options that cannot be read end the program with 2
// before the later modes.
int main(int argc, char** argv) {
    PrepareConsoleForUtf8();  // the help and usage texts are UTF-8
    if (IsSetTeacherPasswordCommand(argc, argv))
        return RunSetTeacherPassword(argc, argv, TeacherPasswordPath(), WriteProgramText);
#ifdef VANTREL_BROWSER_VIEWERS
    const std::string help = ServerHelpText(BrowserViewerHelp()) + "\n" + SetTeacherPasswordHelp();
#else
    const std::string help = ServerHelpText() + "\n" + SetTeacherPasswordHelp();
#endif
    ServerOptions options;
    std::string why;
    if (!TakeServerOptions(argc, argv, options, why)) {
        WriteProgramText(stderr, why + "\n" + ServerUsageLine());
        return 2;
    }
    int answered = AnswerProgramOptions(argc, argv, help, stdout, stderr, WriteProgramText);
    // A negative answer means start-up goes on; 0 or more is already the exit code.
    if (answered >= 0)
        return answered;
    if (!options.newLabKey.empty())
        return MakeNewLab(options.newLabKey);
#ifdef VANTREL_BROWSER_VIEWERS
    return RunServer(options, StartDefaultBrowserViewers);
#else
    return RunServer(options);
#endif
}
