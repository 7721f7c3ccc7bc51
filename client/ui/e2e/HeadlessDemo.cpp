// SPDX-License-Identifier: GPL-3.0-or-later
// The system on one machine without a screen: a Server, a presenter on a
// private display showing a test picture, a viewer on another; the
// presenter shares by clicks as a user would and the viewer's window is
// saved as a PNG.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Harness.h"
#include "UiTexts.h"
#include "process/ProgramOptions.h"

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// Limits each wait, not the whole run: the two idle titles, the menu, the viewing title and the
// picture are waited for in turn, so a slow run may take about 5 x 30 s = 150 s before it ends.
constexpr auto kDeadline = 30s;
const std::string kIdleTitle = ui_text::kTitleIdleConnected;
const std::string kViewingTitle = ui_text::kTitleViewing;

// Returns 1 so that main can print the diagnosis and end with that exit code in one statement.
int Fail(const char* what, Machine& m) {
    std::fprintf(stderr, "demo: %s (windows: %s)\n%s", what, m.Titles().c_str(), m.Log().c_str());
    return 1;
}

const ToolOptions kOptions = {
    .arguments = "OUTPUT_FOLDER",
    .help =
        "Starts a Server and two Clients on private X displays (Xvfb), shares the\n"
        "presenter's test picture by clicks and saves the viewer's window as\n"
        "OUTPUT_FOLDER/viewer.png, the presenter's screen and every program's output\n"
        "beside it. Uses the fixed ports: run it through scripts/netns-run.sh.\n",
    .minArguments = 1,
    .maxArguments = 1,
};

}  // namespace

int main(int argc, char** argv) {
    // A negative answer means the run goes on. Exactly one argument is required by kOptions, which
    // is what lets argv[1] be read below.
    if (int answered = AnswerToolOptions(argc, argv, kOptions, stdout, stderr); answered >= 0)
        return answered;
    // Has to come before QGuiApplication, which picks its platform when constructed; the 1
    // replaces a value the user's environment already has.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);  // fonts for the test picture
    std::string out = argv[1];
    std::string bin = ProgramFolder();

    // Declared before the machines so that it is destroyed after them: on every return the clients
    // are killed first, each before its own display, and the Server last.
    Process server;
    Machine presenter, viewer;
    if (!presenter.Start("presenter", out, 1920, 1080) || !viewer.Start("viewer", out, 1280, 720)) {
        std::fprintf(stderr, "demo: Xvfb did not start\n");
        return 1;
    }
    if (!server.Start({bin + "/Server"}, {}, out + "/server.out"))
        return 1;
    presenter.display.SetBackground(TestPicture(1920, 1080));
    if (!presenter.StartClient(bin + "/Client") || !viewer.StartClient(bin + "/Client"))
        return 1;
    std::printf("demo: Server and two Clients started (presenter on %s, viewer on %s)\n",
                presenter.display.name.c_str(), viewer.display.name.c_str());

    // HasTitle also stores the window it found in the machine; the closing step at the end uses
    // that id.
    for (Machine* m : {&presenter, &viewer}) {
        if (!WaitFor([&] { return m->HasTitle(kIdleTitle); }, kDeadline)) {
            return Fail("a client did not connect", *m);
        }
    }
    if (!presenter.OpenShareMenu(kDeadline))
        return Fail("no share menu", presenter);
    presenter.ChooseFirstMonitor();
    if (!WaitFor([&] { return viewer.HasTitle(kViewingTitle); }, kDeadline)) {
        return Fail("the viewer did not start viewing", viewer);
    }
    QImage shown;
    // A poor match does not stop the demo here: the best value seen is kept, the pictures are
    // still saved, and only the exit code reports it.
    double psnr = WaitForPicture(viewer, presenter.display, kDeadline, &shown);
    presenter.Save(presenter.display.Screenshot(), "screen");
    std::string path = out + "/viewer.png";
    if (!shown.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "demo: cannot write %s\n", path.c_str());
        return 1;
    }
    // The verdict uses the unrounded value: 29.96 prints as 30.0 but counts as no match.
    std::printf(
        "demo: the viewer's window is in %s (PSNR %.1f dB against the presenter's "
        "screen, %s)\n",
        path.c_str(), psnr, psnr >= 30 ? "matches" : "does NOT match");
    std::printf("demo: the presenter's screen is in %s/presenter/screen.png\n", out.c_str());
    // Both are asked to close before either is waited for, so they shut down side by side while
    // the Server still runs. A client that outlasts its 10 s is killed by its destructor.
    for (Machine* m : {&presenter, &viewer})
        m->display.RequestClose(m->window);
    for (Machine* m : {&presenter, &viewer})
        m->client.Wait(10s);
    return psnr >= 30 ? 0 : 1;
}
