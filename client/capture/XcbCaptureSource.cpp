// SPDX-License-Identifier: GPL-3.0-or-later
// The capture source on an X display. A monitor is a rectangle of its
// screen's root window: changes arrive as DAMAGE events on the root, the
// picture is fetched into a shared-memory segment, the pointer comes from
// QueryPointer and the cursor picture from XFIXES. Two segments take turns:
// a fetch that may bring nothing new goes into the other one and is
// compared with the last picture in place. Only the rows that changed are
// fetched, and with them the rows where the other segment is behind.
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/XcbCursor.h"
#include "capture/XcbHandles.h"
#include "capture/XcbMonitors.h"
#include "capture/XcbXWayland.h"

namespace {

bool SameRect(const MonitorRect& a, const MonitorRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Rows [top, bottom) of the monitor.
struct Band {
    int top = 0;
    int bottom = 0;
};

// Sorted, overlapping and touching bands joined.
std::vector<Band> JoinBands(std::vector<Band> bands) {
    std::sort(bands.begin(), bands.end(),
              [](const Band& a, const Band& b) { return a.top < b.top; });
    std::vector<Band> joined;
    for (const Band& band : bands) {
        if (band.top >= band.bottom)
            continue;
        if (!joined.empty() && band.top <= joined.back().bottom)
            joined.back().bottom = std::max(joined.back().bottom, band.bottom);
        else
            joined.push_back(band);
    }
    return joined;
}

void AddBands(std::vector<Band>& bands, const std::vector<PixelArea>& areas) {
    for (const PixelArea& area : areas)
        bands.push_back({area.top, area.bottom});
}

bool InsideBands(const std::vector<Band>& bands, const PixelArea& area) {
    for (const Band& band : bands) {
        if (band.top <= area.top && area.bottom <= band.bottom)
            return true;
    }
    return false;
}

bool ExtensionPresent(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present;
}

// The picture must arrive as 4 bytes a pixel, B, G, R, unused, which is what
// a 24-bit TrueColor root with 32 bits per pixel in LSB-first order gives.
bool RootIsBgrx(xcb_connection_t* connection, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    if (screen->root_depth != 24 && screen->root_depth != 32)
        return false;
    bool bits32 = false;
    for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
         xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth)
            bits32 = it.data->bits_per_pixel == 32;
    }
    if (!bits32)
        return false;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0;
         xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
             xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen->root_visual)
                continue;
            return v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                   v.data->blue_mask == 0xFF;
        }
    }
    return false;
}

// One MIT-SHM segment the X server writes pictures into.
struct ShmPicture {
    int shmId = -1;
    uint8_t* data = nullptr;
    xcb_shm_seg_t segment = XCB_NONE;
};

bool AttachPicture(xcb_connection_t* c, size_t size, ShmPicture& picture) {
    picture.shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (picture.shmId < 0)
        return false;
    void* address = shmat(picture.shmId, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1))
        return false;
    picture.data = static_cast<uint8_t*>(address);
    picture.segment = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, picture.segment, picture.shmId, 0)));
    if (error) {
        picture.segment = XCB_NONE;
        return false;
    }
    // Both sides hold it now; removal waits for the last detach, so nothing
    // is left behind if this process dies.
    shmctl(picture.shmId, IPC_RMID, nullptr);
    picture.shmId = -1;
    return true;
}

struct XcbCaptureSource final : CaptureSource {
    XcbConnection connection;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
    int monitorIndex = 0;
    MonitorRect rect;
    int width = 0;
    int height = 0;

    uint8_t damageEventBase = 0;
    uint8_t randrEventBase = 0;
    bool randrEvents = false;
    xcb_damage_damage_t damageObject = XCB_NONE;

    ShmPicture pictures[2];
    int current = 0;  // the segment holding the last picture

    bool grabPending = true;  // the first wait hands out the current picture at once
    // Request number of the last fetch: damage reported before it was carried
    // out is in that picture already where it lies in the rows fetched.
    uint32_t grabSequence = 0;
    std::vector<Band> fetchedBands;
    // Of those, the rows asked for as changed (the rest were stale).
    std::vector<Band> changedBands;
    // Where the other segment may differ from the last picture: the rows
    // that changed between the picture it holds and the last one. Only
    // those: the rows that were merely stale in this one were brought up
    // to date there already, so a whole-screen change does not make every
    // later fetch whole.
    std::vector<Band> staleBands;
    // Reports made before the last fetch, of areas it brought, wait for a
    // look at the screen that may take its time.
    bool recheckPending = false;
    ChangedAreas recheckAreas = NoChange();
    bool pointerOnScreen = true;
    // A monitor or screen change seen and not yet looked into.
    bool layoutPending = false;

    // What the queued events tell, read in one go.
    struct Reports {
        ChangedAreas damage = NoChange();  // to fetch
        bool damagedBeforeFetch = false;   // some went to recheckAreas
        uint32_t code = 0;                 // the error, when reading failed
    };

    ~XcbCaptureSource() override;
    OpenResult Open(const MonitorInfo& monitor) override;
    bool CreateStaging() override;
    AcquireResult Acquire(int timeoutMs) override;
    // A fetch that counts only when the picture differs from the last one.
    AcquireResult GrabIfChanged();
    bool ReadImage(uint8_t* destination) override;
    uint8_t* LendImage() override { return pictures[current].data; }
    bool QueryPointer(PointerState& pointer) override;
    bool QueryCursor(CursorImage& cursor) override;

    OpenResult Fail(OpenStep step, std::string reason, uint32_t code = 0) {
        OpenResult result;
        result.failedStep = step;
        result.code = code;
        result.reason = std::move(reason);
        return result;
    }
    OpenResult StartWatching();
    bool MonitorStillThere();
    // Fetches the bands (with the stale ones) into the segment not holding
    // the last picture.
    AcquireResult Fetch(std::vector<Band> bands);
    // Fetches the changed areas (all of the picture when whole).
    AcquireResult Grab(const ChangedAreas& changed);
    // Adds the queued events to the reports (and to recheckAreas and
    // layoutPending). False when the connection failed.
    bool ReadReports(Reports& reports);
    // A damage report's area in the monitor's pixels (empty when outside).
    PixelArea MonitorArea(const xcb_rectangle_t& area) const;
};

XcbCaptureSource::~XcbCaptureSource() {
    if (connection) {
        xcb_connection_t* c = connection.get();
        if (damageObject != XCB_NONE)
            xcb_damage_destroy(c, damageObject);
        for (const ShmPicture& picture : pictures) {
            if (picture.segment != XCB_NONE)
                xcb_shm_detach(c, picture.segment);
        }
        // The server must let go of the segments before they are unmapped here.
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    for (const ShmPicture& picture : pictures) {
        if (picture.data != nullptr)
            shmdt(picture.data);
        if (picture.shmId >= 0)
            shmctl(picture.shmId, IPC_RMID, nullptr);
    }
}

OpenResult XcbCaptureSource::Open(const MonitorInfo& monitor) {
    connection = ConnectToDisplay();
    if (!connection) {
        const char* display = std::getenv("DISPLAY");
        return Fail(OpenStep::Connect, std::string("cannot connect to the X display ") +
                                           (display != nullptr ? display : "(DISPLAY is not set)"));
    }
    xcb_connection_t* c = connection.get();

    screenNumber = monitor.adapterIndex;
    screen = ScreenOfNumber(c, screenNumber);
    if (screen == nullptr)
        return Fail(OpenStep::Screen,
                    "the X display has no screen " + std::to_string(screenNumber));
    // Its root would read as a black picture while the desktop shows.
    if (IsXWayland(c, screen)) {
        OpenResult result =
            Fail(OpenStep::Unavailable,
                 "the X server is XWayland, whose root window holds no desktop; present from the "
                 "Wayland session (screen cast portal) or log in to an X11 session");
        result.permanent = true;
        result.hint = CaptureFailureHint::XWayland;
        return result;
    }

    monitorIndex = monitor.outputIndex;
    bool found = false;
    for (const ScreenMonitor& m : MonitorsOfScreen(c, screenNumber, screen)) {
        if (m.index != monitorIndex)
            continue;
        rect = m.rect;
        found = true;
    }
    // A monitor reaching past the root window could not be read whole.
    if (!found || rect.left < 0 || rect.top < 0 || rect.right > screen->width_in_pixels ||
        rect.bottom > screen->height_in_pixels) {
        return Fail(OpenStep::Monitor, "the X screen " + std::to_string(screenNumber) +
                                           " has no monitor " + std::to_string(monitorIndex) +
                                           " inside its root window");
    }
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;

    if (!ExtensionPresent(c, &xcb_shm_id))
        return Fail(OpenStep::ReadPath, "the X server has no MIT-SHM extension");
    XcbReply<xcb_shm_query_version_reply_t> shmVersion(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!shmVersion)
        return Fail(OpenStep::ReadPath, "the X server's MIT-SHM extension gave no version");

    if (!ExtensionPresent(c, &xcb_damage_id))
        return Fail(OpenStep::ChangeTracking, "the X server has no DAMAGE extension");
    XcbReply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!damageVersion)
        return Fail(OpenStep::ChangeTracking, "the X server's DAMAGE extension gave no version");
    damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;

    return StartWatching();
}

OpenResult XcbCaptureSource::StartWatching() {
    xcb_connection_t* c = connection.get();
    if (!ExtensionPresent(c, &xcb_xfixes_id))
        return Fail(OpenStep::Duplicate, "the X server has no XFIXES extension");
    XcbReply<xcb_xfixes_query_version_reply_t> fixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (!fixesVersion)
        return Fail(OpenStep::Duplicate, "the X server's XFIXES extension gave no version");
    if (!RootIsBgrx(c, screen)) {
        return Fail(OpenStep::Duplicate, "the X root window of depth " +
                                             std::to_string(screen->root_depth) +
                                             " is not 32-bit B, G, R, X pixels");
    }

    damageObject = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_damage_create_checked(c, damageObject, screen->root,
                                                       XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES)));
    if (error) {
        damageObject = XCB_NONE;
        return Fail(OpenStep::Duplicate,
                    "the X server refused a damage object for the root window (X error " +
                        std::to_string(error->error_code) + ")",
                    error->error_code);
    }
    // A new damage object reports the whole window once; that is cleared and
    // dropped here, as the first wait fetches the whole picture anyway.
    xcb_damage_subtract(c, damageObject, XCB_NONE, XCB_NONE);
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        std::free(event);

    // Screen and monitor changes end the session, so the next one sees the
    // new layout. A monitor change reaches clients as a ConfigureNotify of
    // the root, a screen change also as RandR's own events.
    const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &rootEvents);
    if (ExtensionPresent(c, &xcb_randr_id)) {
        randrEventBase = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
        xcb_randr_select_input(c, screen->root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        randrEvents = true;
    }
    xcb_flush(c);

    OpenResult result;
    result.width = width;
    result.height = height;
    result.rect = rect;
    return result;
}

bool XcbCaptureSource::CreateStaging() {
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    return AttachPicture(connection.get(), size, pictures[0]) &&
           AttachPicture(connection.get(), size, pictures[1]);
}

bool XcbCaptureSource::MonitorStillThere() {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr));
    if (!geometry || rect.right > geometry->width || rect.bottom > geometry->height) {
        return false;
    }
    for (const ScreenMonitor& m : MonitorsOfScreen(c, screenNumber, screen)) {
        if (m.index == monitorIndex)
            return SameRect(m.rect, rect);
    }
    return false;
}

AcquireResult XcbCaptureSource::Fetch(std::vector<Band> bands) {
    xcb_connection_t* c = connection.get();
    changedBands = JoinBands(bands);
    bands.insert(bands.end(), staleBands.begin(), staleBands.end());
    bands = JoinBands(std::move(bands));
    // Many rows are fetched in one go.
    int rows = 0;
    for (const Band& band : bands)
        rows += band.bottom - band.top;
    if (rows * 2 > height)
        bands.assign(1, Band{0, height});
    std::vector<xcb_shm_get_image_cookie_t> fetches;
    for (const Band& band : bands) {
        fetches.push_back(xcb_shm_get_image(
            c, screen->root, static_cast<int16_t>(rect.left),
            static_cast<int16_t>(rect.top + band.top), static_cast<uint16_t>(width),
            static_cast<uint16_t>(band.bottom - band.top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
            pictures[1 - current].segment, static_cast<uint32_t>(band.top) * width * 4));
    }
    fetchedBands = bands;
    AcquireResult result;
    result.outcome = AcquireOutcome::Acquired;
    result.imageChanged = true;
    if (!fetches.empty())
        grabSequence = fetches.front().sequence;
    for (const xcb_shm_get_image_cookie_t& fetch : fetches) {
        xcb_generic_error_t* rawError = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, fetch, &rawError));
        XcbReply<xcb_generic_error_t> error(rawError);
        if (!reply && result.outcome != AcquireOutcome::Lost) {
            result.outcome = AcquireOutcome::Lost;
            result.code = error ? error->error_code : 0;
        }
    }
    return result;
}

AcquireResult XcbCaptureSource::Grab(const ChangedAreas& changed) {
    std::vector<Band> bands;
    if (changed.whole)
        bands.push_back({0, height});
    AddBands(bands, changed.areas);
    AcquireResult result = Fetch(std::move(bands));
    if (result.outcome != AcquireOutcome::Acquired)
        return result;
    current = 1 - current;
    staleBands = changedBands;
    result.changed = changed;
    return result;
}

AcquireResult XcbCaptureSource::GrabIfChanged() {
    std::vector<Band> bands;
    AddBands(bands, recheckAreas.areas);
    recheckAreas = NoChange();
    AcquireResult result = Fetch(std::move(bands));
    if (result.outcome != AcquireOutcome::Acquired)
        return result;
    // Outside the fetched rows the two segments hold the same picture.
    const size_t row = static_cast<size_t>(width) * 4;
    result.changed = NoChange();
    for (const Band& band : fetchedBands) {
        int first = band.bottom, last = band.top;
        for (int y = band.top; y < band.bottom; ++y) {
            const size_t at = static_cast<size_t>(y) * row;
            if (std::memcmp(pictures[0].data + at, pictures[1].data + at, row) == 0)
                continue;
            first = std::min(first, y);
            last = y + 1;
        }
        AddChangedArea(result.changed, PixelArea{0, first, width, last}, width, height);
    }
    if (result.changed.areas.empty()) {
        staleBands.clear();
        return AcquireResult{};
    }
    current = 1 - current;
    staleBands.clear();
    AddBands(staleBands, result.changed.areas);
    return result;
}

PixelArea XcbCaptureSource::MonitorArea(const xcb_rectangle_t& area) const {
    return CutToPicture(PixelArea{area.x - rect.left, area.y - rect.top,
                                  area.x + area.width - rect.left, area.y + area.height - rect.top},
                        width, height);
}

bool XcbCaptureSource::ReadReports(Reports& reports) {
    xcb_connection_t* c = connection.get();
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        XcbReply<xcb_generic_event_t> event(raw);
        const uint8_t type = event->response_type & 0x7F;
        if (type == 0) {
            reports.code = reinterpret_cast<xcb_generic_error_t*>(raw)->error_code;
            return false;
        }
        if (type == damageEventBase + XCB_DAMAGE_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(raw);
            // One drawing often arrives as several reports; those made
            // before the last fetch ran, of rows it fetched, are in that
            // picture, and would only cost a second picture of the same
            // screen.
            const PixelArea area = MonitorArea(notify->area);
            const bool inLastPicture =
                static_cast<int32_t>(raw->full_sequence - grabSequence) < 0 &&
                InsideBands(fetchedBands, area);
            if (!area.Empty()) {
                reports.damagedBeforeFetch = reports.damagedBeforeFetch || inLastPicture;
                AddChangedArea(inLastPicture ? recheckAreas : reports.damage, area, width, height);
            }
        } else if (type == XCB_CONFIGURE_NOTIFY ||
                   (randrEvents && (type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == randrEventBase + XCB_RANDR_NOTIFY))) {
            layoutPending = true;
        }
    }
    if (int error = xcb_connection_has_error(c); error != 0) {
        reports.code = static_cast<uint32_t>(error);
        return false;
    }
    return true;
}

AcquireResult XcbCaptureSource::Acquire(int timeoutMs) {
    xcb_connection_t* c = connection.get();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    AcquireResult lost;
    lost.outcome = AcquireOutcome::Lost;
    if (grabPending) {
        grabPending = false;
        return Grab(ChangedAreas{});
    }
    for (;;) {
        Reports reports;
        if (!ReadReports(reports)) {
            lost.code = reports.code;
            return lost;
        }
        ChangedAreas& damage = reports.damage;
        const bool layoutChanged = layoutPending;
        layoutPending = false;
        if (layoutChanged) {
            if (!MonitorStillThere())
                return lost;
            // Events that came in with its replies wait in xcb's queue,
            // where poll() would not see them.
            if (damage.areas.empty())
                continue;
        }
        if (!damage.areas.empty()) {
            // One change is often several requests a moment apart (a strip
            // drawn, then a bar moved): the reports of all made by now are
            // in after a round trip, and their areas go into this picture
            // instead of starting one of their own. Only then is the damage
            // cleared, so each of them is cleared too.
            XcbReply<xcb_get_input_focus_reply_t> sync(
                xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            if (!sync || !ReadReports(reports)) {
                lost.code = reports.code;
                return lost;
            }
            // Cleared before the fetch, so a change made after it raises a new
            // event and one made before it is in the fetched picture. Areas
            // waiting for a second look are fetched with it: they could have
            // changed since without a report.
            xcb_damage_subtract(c, damageObject, XCB_NONE, XCB_NONE);
            recheckPending = false;
            AddChanges(damage, recheckAreas, width, height);
            recheckAreas = NoChange();
            return Grab(damage);
        }
        // Those reports' content is in the last picture already, so a look
        // that may not wait (the rate's look just before a held picture is
        // taken) leaves them to the next wait.
        recheckPending = recheckPending || reports.damagedBeforeFetch;
        if (recheckPending && timeoutMs > 0) {
            // They left their areas in the damage region, and a later change
            // there would raise no report of its own: clear it, then fetch
            // once more and keep the picture only if it differs (a change
            // between the last fetch and the clearing).
            recheckPending = false;
            xcb_damage_subtract(c, damageObject, XCB_NONE, XCB_NONE);
            AcquireResult again = GrabIfChanged();
            if (again.outcome != AcquireOutcome::Timeout)
                return again;
            continue;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return AcquireResult{};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(ms));
    }
}

bool XcbCaptureSource::ReadImage(uint8_t* destination) {
    const uint8_t* picture = pictures[current].data;
    if (picture == nullptr)
        return false;
    std::memcpy(destination, picture, static_cast<size_t>(width) * height * 4);
    return true;
}

bool XcbCaptureSource::QueryPointer(PointerState& pointer) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    if (!reply)
        return false;
    pointerOnScreen = reply->same_screen != 0;
    pointer.x = reply->root_x;
    pointer.y = reply->root_y;
    // The server has applied the button mapping already: Button1 is the
    // primary button, whichever physical button that is.
    pointer.primaryDown = (reply->mask & XCB_BUTTON_MASK_1) != 0;
    return true;
}

bool XcbCaptureSource::QueryCursor(CursorImage& cursor) {
    cursor.showing = pointerOnScreen;
    return ReadXfixesCursor(connection.get(), cursor);
}

}  // namespace

std::unique_ptr<CaptureSource> MakeXcbCaptureSource() {
    return std::make_unique<XcbCaptureSource>();
}
