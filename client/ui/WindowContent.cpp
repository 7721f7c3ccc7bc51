// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowContent.h"

#include <algorithm>

#include "UiTexts.h"
#include "capture/CaptureFailure.h"
#include "capture/MonitorList.h"
#include "core/ClassTeacher.h"
#include "core/ClientLog.h"
#include "core/PresenterState.h"
#include "core/ServerAddress.h"

// Turns the client's state into a picture rectangle, a strip height and the window's texts,
// without drawing anything. The texts are built afresh on each call from the arguments, the shared
// clientState and small helpers. StatusText picks one of the connected, searching and key-unusable
// texts, while StatusNotice separately picks the most pressing notice. PlaceImage takes the
// smaller of the two possible scales so that the whole picture fits: 1920 x 1080 in a 960 x 600
// area gives scale 0.5, size 960 x 540 and y = 30 + T.
ImagePlacement PlaceImage(int W, int A, int T, int w, int h) {
    ImagePlacement p;
    p.scale = std::min(static_cast<double>(A) / h, static_cast<double>(W) / w);
    p.width = std::max(1, static_cast<int>(p.scale * w));
    // Truncation can reach 0 for a very flat picture: 4000 x 1 in an 800-wide area has scale 0.2
    // and would get no rows without the lower bound of 1.
    p.height = std::max(1, static_cast<int>(p.scale * h));
    // The small gap below 1 keeps a scale that is a rounding error short of full size from
    // counting as shrinking.
    p.smooth = p.scale < 0.999;
    p.x = (W - p.width) / 2;
    p.y = (A - p.height) / 2 + T;
    return p;
}

int TopStripHeight(ShareRole role, bool presenterLine) {
    const bool teacherButtons = IsTeacher() && !clientState.fullScreen;
    // The conditional binds last, so the result is 0 only when all three tests hold.
    return role == ShareRole::Viewing && !presenterLine && !teacherButtons ? 0 : kTopStripHeight;
}

std::string PresenterStripText(ShareRole role, bool fullScreen) {
    PresenterNames presenter;
    // CopyPresenter runs last, and only for a viewer in a window; presenter is read only after it
    // has reported success.
    if (role != ShareRole::Viewing || fullScreen || !CopyPresenter(presenter))
        return "";
    const std::string label = PeerLabel(presenter.names, presenter.address);
    return label.empty() ? "" : ui_text::kPresenterPrefix + label;
}

std::string StateTitle(ShareRole role, bool connected, int selectedMonitor) {
    switch (role) {
        case ShareRole::Idle:
            return connected ? ui_text::kTitleIdleConnected : ui_text::kTitleSearching;
        case ShareRole::Sharing:
            return std::string(ui_text::kTitleSharingPrefix) + MonitorDisplayName(selectedMonitor) +
                   ui_text::kTitleSharingSuffix;
        default:
            return ui_text::kTitleViewing;
    }
}

std::string BannerText(int selectedMonitor) {
    return std::string(ui_text::kBannerPrefix) + MonitorDisplayName(selectedMonitor) +
           ui_text::kBannerSuffix;
}

std::string SearchingStatusText() {
#ifdef _WIN32
    const std::string file = ui_text::kStatusSearchingBeside;
#else
    const std::string file = ServerIpFilePath() + ui_text::kStatusSearchingAfterPath;
#endif
    return ui_text::kStatusSearchingStart + file + ui_text::kStatusSearchingEnd;
}

std::string LabKeyUnusableText() {
    const ClientLab& lab = clientState.lab;
    // The reason names the file.
    return std::string(ui_text::kLabKeyUnusable) + "\n" + lab.problem + "\n" +
           ui_text::kLabKeyUnusableEnd;
}

std::string StatusText(bool connected, const std::string& serverLabel) {
    std::string text = connected ? ui_text::kStatusConnected : SearchingStatusText();
    // An unusable key replaces the searching text altogether, but the server label below is still
    // added to whichever text was chosen.
    if (!connected && clientState.labStatus == LabStatus::KeyUnusable)
        text = LabKeyUnusableText();
    if (!serverLabel.empty())
        text += "\n\n" + serverLabel;
    return text;
}

// The first match wins, so the order of the tests is the priority of the notices.
const char* StatusNotice() {
    // Only while unconnected: a later connection has answered the question.
    if (!clientState.connected) {
        if (clientState.labStatus == LabStatus::WrongKey)
            return ui_text::kLabWrongKey;
        if (clientState.labStatus == LabStatus::ServerOpen)
            return ui_text::kLabServerOpen;
    }
    if (CopyClassView().waitingForTeacher)
        return ui_text::kWaitingForTeacher;
    if (clientState.shareLostWithConnection)
        return ui_text::kStatusShareLost;
    if (clientState.mediaPlatformMissing)
        return ui_text::kMediaFeaturePackNeeded;
    return nullptr;
}

std::string CaptureFailedText() {
    std::string text = std::string(ui_text::kCaptureFailedPrefix) + ClientLogPath() + ")";
    switch (LastCaptureFailureHint()) {
        case CaptureFailureHint::CastRefused:
            return text + ui_text::kCaptureFailedCastRefused;
        case CaptureFailureHint::NoPortal:
            return text + ui_text::kCaptureFailedNoPortal;
        case CaptureFailureHint::XWayland:
            return text + ui_text::kCaptureFailedXWayland;
        // Without a known cause the text stays at the general message and the log path.
        case CaptureFailureHint::None:
            break;
    }
    return text;
}
