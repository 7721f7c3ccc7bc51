// SPDX-License-Identifier: GPL-3.0-or-later
// The monitors that can be shared, in a stable order; selectedMonitor indexes it.
#pragma once

#include <string>
#include <vector>

struct MonitorRect {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
};

struct MonitorInfo {
    int index = 0;         // place in the list
    int adapterIndex = 0;  // X screen number
    int outputIndex = 0;   // monitor index on that screen
    // "모니터 N (WxH)", UTF-8; beside other monitors "모니터 N (WxH, PLACE)"
    // (PLACE "주 모니터", "오른쪽", ...), on Wayland "모니터 N (WxH, OUTPUT)"
    std::string name;
    int width = 0;
    int height = 0;
    MonitorRect desktopRect;
    // On Wayland: the output's name, which the desktop's remembered share
    // answers are kept by, and its picture size; empty and 0 elsewhere.
    std::string outputName;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

// Enumerates afresh and replaces the whole list (window thread).
void RefreshMonitorList();
std::vector<MonitorInfo> CopyMonitorList();
// Copies entry index into out; false (out untouched) when there is none.
bool FindMonitor(int index, MonitorInfo& out);
// The entry's name, or "모니터 " + (index + 1) when there is no such entry.
std::string MonitorDisplayName(int index);

struct ScreenMonitor;
// Numbers monitors in the given order and names them: with the output's
// name where the platform gives one, otherwise, when there are several, with
// where each lies from the primary (MonitorNames.cpp, no platform calls).
std::vector<MonitorInfo> NumberMonitors(const std::vector<ScreenMonitor>& monitors);

// Tests only: puts a list in place without asking the display.
void SetMonitorListForTesting(std::vector<MonitorInfo> list);
