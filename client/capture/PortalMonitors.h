// SPDX-License-Identifier: GPL-3.0-or-later
// Which monitor a ScreenCast portal cast is of: the key its remembered
// answer (restore token) is kept under, and whether a started cast shows
// the output that was picked.
#pragma once

#include <string>

#include "capture/MonitorList.h"

struct PortalStream;
struct ScreenMonitor;

// The restore-token key of one monitor choice: the output's name where the
// list has it ("output-DP-1"), else its place and size.
std::string PortalMonitorKey(const MonitorInfo& monitor);

// Whether a cast of width x height pixels, as the portal described it in
// stream, can be of output as the compositor lists it now. The portal's
// place counts only away from the origin: xdg-desktop-portal-wlr 0.7
// reports every output at 0,0.
bool CastCanShowOutput(const PortalStream& stream, int width, int height,
                       const ScreenMonitor& output);
