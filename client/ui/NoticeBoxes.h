// SPDX-License-Identifier: GPL-3.0-or-later
// The boxes worker threads' news opens, one of each kind at a time, whatever
// toolkit draws them. Window thread only.
#pragma once

#include <functional>

enum class NoticeBox { ShareDenied, CaptureFailed, TeacherLogin, ShareEnded, Count };

// Runs show (which opens a modal box and returns when it is closed) unless
// a box of this kind is open already. A modal box runs its own event loop,
// which delivers the posts behind it; those are not stacked on top of it.
void ShowNoticeBoxOnce(NoticeBox kind, const std::function<void()>& show);
