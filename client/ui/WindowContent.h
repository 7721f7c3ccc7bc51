// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window shows, whatever toolkit draws it: the layout, the
// colours, the picture's place, the titles and the texts. The Qt window and
// the Win32 window both draw from these.
#pragma once

#include <cstdint>
#include <string>

#include "core/ClientState.h"

constexpr int kShareButtonId = 1001;
constexpr int kChangeMonitorButtonId = 1002;
constexpr int kStopShareButtonId = 1003;
constexpr int kViewCodeButtonId = 1004;
constexpr int kTeacherLoginButtonId = 1005;
constexpr int kTeacherStopButtonId = 1006;
constexpr int kTeacherPresentButtonId = 1007;
constexpr int kTeacherForceButtonId = 1008;
constexpr int kTeacherReleaseButtonId = 1009;
constexpr int kMenuIdBase = 2000;
constexpr int kRosterMenuIdBase = 3000;

struct ButtonRect {
    int x, y, width, height;
};
constexpr ButtonRect kShareButtonRect{10, 6, 130, 28};
constexpr ButtonRect kChangeMonitorButtonRect{10, 6, 135, 28};
constexpr ButtonRect kStopShareButtonRect{155, 6, 110, 28};
constexpr ButtonRect kViewCodeButtonRect{275, 6, 110, 28};
// The teacher's, right of the sharing buttons; the two full-screen buttons
// take turns at one place.
constexpr ButtonRect kTeacherLoginButtonRect{395, 6, 120, 28};
constexpr ButtonRect kTeacherStopButtonRect{395, 6, 100, 28};
constexpr ButtonRect kTeacherPresentButtonRect{505, 6, 120, 28};
constexpr ButtonRect kTeacherFullScreenButtonRect{635, 6, 130, 28};
constexpr int kButtonFontCellHeight = 15;
constexpr int kButtonFontWeight = 400;

constexpr int kTopStripHeight = 40;
constexpr int kBannerTop = 40;
constexpr int kBannerBottom = 82;
constexpr int kStatusMargin = 20;
constexpr int kPresenterLineMargin = 12;  // left and right of the line in a viewer's strip
constexpr int kFontCellHeight = 18;
constexpr int kFontWeight = 600;

// The smallest client area: the widest row of buttons (sharing: monitor
// and stop) with the margin it starts at on both sides, and the strip with
// one line of status text below it.
constexpr int kMinClientWidth =
    kStopShareButtonRect.x + kStopShareButtonRect.width + kChangeMonitorButtonRect.x;
constexpr int kMinClientHeight = kTopStripHeight + kFontCellHeight + kStatusMargin;

struct Rgb {
    uint8_t red, green, blue;
};
constexpr Rgb kBackgroundColour{24, 24, 28};
constexpr Rgb kTopStripColour{38, 40, 46};
constexpr Rgb kBannerColour{18, 65, 115};
constexpr Rgb kBannerTextColour{240, 248, 255};
constexpr Rgb kStatusTextColour{190, 195, 205};
constexpr Rgb kNoticeTextColour{255, 196, 90};

// Where a w x h picture goes in a W-wide area of height A that starts at
// row top, aspect ratio kept, centred.
struct ImagePlacement {
    double scale = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool smooth = false;  // smoothed scaling, only when shrinking
};
ImagePlacement PlaceImage(int areaWidth, int areaHeight, int top, int imageWidth, int imageHeight);

// The height of the strip behind the buttons: none while viewing, unless
// the strip names the presenter or holds a teacher's buttons (not in full
// screen).
int TopStripHeight(ShareRole role, bool presenterLine = false);

// The line a viewer's strip shows: "발표: " and the presenter's user and
// machine ("김선생 (PC-01)"), only the one known, or the address. Empty
// (and no strip) in full screen, in other roles, and when the server never
// named anybody (an older server).
std::string PresenterStripText(ShareRole role, bool fullScreen);

// The title for a role; Sharing names the selected monitor.
std::string StateTitle(ShareRole role, bool connected, int selectedMonitor);

// The presenter's banner over its snapshot.
std::string BannerText(int selectedMonitor);

// The status text without a picture, with the server label below it.
std::string StatusText(bool connected, const std::string& serverLabel);

// The status text while not connected: it says where server_ip.txt goes,
// beside Client.exe on Windows, else the file this installation reads.
std::string SearchingStatusText();

// The status text instead of the searching text while the lab's key file
// cannot be used: the file and why.
std::string LabKeyUnusableText();

// The notice drawn above the status text, or null: a locked lab's server
// that refused us, a share lost with the connection, or a system without
// the media platform.
const char* StatusNotice();

// The text of the capture-failure box, naming this machine's log file.
std::string CaptureFailedText();
