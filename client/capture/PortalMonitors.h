// The monitors a Wayland desktop lets this program cast, as the portal
// reports them: positions from the streams' metadata, sizes from the
// negotiated video format.
#pragma once

#include <string>
#include <vector>

#include "capture/MonitorList.h"

struct ScreenMonitor;

// Runs one listing cast (the desktop's dialog the first time, remembered
// afterwards); empty, after one log line, when the portal cannot cast.
std::vector<ScreenMonitor> ListPortalMonitors();

// The restore-token key of one monitor choice.
std::string PortalMonitorKey(const MonitorInfo& monitor);
