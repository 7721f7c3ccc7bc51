// SPDX-License-Identifier: GPL-3.0-or-later
// The window titles the end-to-end tests wait for, and how long they wait
// for each step.
#pragma once

#include <chrono>
#include <string>

#include "UiTexts.h"

namespace e2e {

inline const std::string kIdleTitle = ui_text::kTitleIdleConnected;
inline const std::string kViewingTitle = ui_text::kTitleViewing;
// A presenter sharing its only 1920 x 1080 monitor.
inline const std::string kSharingTitle = "실습실 화면 공유 - [공유 중: 모니터 1 (1920x1080)]";
// Generous: two cores shared with other tests, optimised or sanitizer builds.
inline constexpr std::chrono::seconds kDeadline{30};

}  // namespace e2e
