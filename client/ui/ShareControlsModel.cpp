// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShareControlsModel.h"

#include "UiTexts.h"

namespace {

// Works out what the controls show from its arguments alone, without drawing or storing anything.
// ShareControlsView fills the sharing row and the title, then leaves the teacher's row to
// SetTeacherButtons. The menu builders number each line as a base plus an index into the list they
// were given, so the caller must resolve a pick against that same list.
void SetTeacherButtons(ControlsView& view, ShareRole role, bool connected,
                       const ClassView& classView, bool locked) {
    const TeacherStateCode state = classView.teacher.state;
    // Without a connection all the teacher's buttons are hidden, whatever the class view still
    // says.
    const bool teacher = connected && state == TeacherStateCode::Teacher;
    // A state such as TooManyTries still offers the login; NoTeacher and Teacher do not.
    const bool offered = connected && locked && state != TeacherStateCode::NoTeacher && !teacher;
    const bool forced = classView.teacher.forced;
    view.teacherLogin = {offered, kTeacherLoginButtonRect};
    // A teacher's own share stops with the sharing row's button.
    view.teacherStop = {teacher && role != ShareRole::Sharing, kTeacherStopButtonRect};
    view.teacherPresent = {teacher, kTeacherPresentButtonRect};
    // This button and the next stand in the same rectangle; forced lets exactly one of them show
    // for a logged-in teacher.
    view.teacherForce = {teacher && !forced, kTeacherFullScreenButtonRect};
    view.teacherRelease = {teacher && forced, kTeacherFullScreenButtonRect};
}

}  // namespace

bool FullScreenRuleHolds(ShareRole role, const ClassView& classView) {
    return classView.viewersForced && role == ShareRole::Viewing &&
           classView.teacher.state != TeacherStateCode::Teacher;
}

std::string RosterLabel(const RosterEntry& e) {
    if (!e.machine.empty() && !e.user.empty())
        return e.machine + " (" + e.user + ")";
    // At most one of the two is filled here, so joining them gives just that one.
    if (!e.machine.empty() || !e.user.empty())
        return e.machine + e.user;
    return e.address;
}

std::vector<MenuEntry> RosterMenuEntries(const std::vector<RosterEntry>& roster) {
    std::vector<MenuEntry> entries;
    for (size_t i = 0; i < roster.size(); ++i) {
        // Skipped entries still use up their index: a teacher at 0 and a student at 1 give one
        // line with id kRosterMenuIdBase + 1, which leads back to roster[1].
        if ((roster[i].flags & (kRosterTeacher | kRosterBrowser)) != 0)
            continue;
        entries.push_back({kRosterMenuIdBase + static_cast<int>(i), RosterLabel(roster[i]),
                           (roster[i].flags & kRosterPresenting) != 0});
    }
    return entries;
}

ControlsView ShareControlsView(ShareRole role, bool connected, int selectedMonitor,
                               const std::string& viewCode, const ClassView& classView,
                               bool locked) {
    const bool idle = role == ShareRole::Idle, sharing = role == ShareRole::Sharing;
    ControlsView view;
    view.share = {idle, kShareButtonRect};
    view.changeMonitor = {sharing, kChangeMonitorButtonRect};
    view.stopShare = {sharing, kStopShareButtonRect};
    view.viewCode = {sharing && !viewCode.empty(), kViewCodeButtonRect};
    view.title = StateTitle(role, connected, selectedMonitor);
    if (view.viewCode.shown)
        view.title += ui_text::kViewCodePrefix + viewCode;
    // Replaces the whole title. No view code is lost, since the rule needs Viewing and the code
    // needs Sharing.
    if (FullScreenRuleHolds(role, classView))
        view.title = ui_text::kTitleViewingForced;
    SetTeacherButtons(view, role, connected, classView, locked);
    view.focusWindow = !idle && !sharing;
    return view;
}

std::vector<MenuEntry> ShareMenuEntries(const std::vector<MonitorInfo>& monitors, bool changing,
                                        int current) {
    std::vector<MenuEntry> entries;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const int index = static_cast<int>(i);
        // The second monitor gets kMenuIdBase + 1, which ApplyShareMenuPick turns back into
        // selectedMonitor 1. A new share checks no line, even at the current index.
        entries.push_back({kMenuIdBase + index, monitors[i].name, changing && index == current});
    }
    return entries;
}
