// SPDX-License-Identifier: GPL-3.0-or-later
// The monitors of an X display: each screen's active RandR monitors, or the
// whole screen where the server has none to tell.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "capture/MonitorList.h"
#include "capture/ScreenMonitor.h"

// The monitors of one screen, in the server's order; empty when it has none
// to tell (no RandR 1.5, or no active monitor).
std::vector<ScreenMonitor> RandrMonitorsOfScreen(xcb_connection_t* connection, int screenNumber,
                                                 xcb_screen_t* screen);

// The monitors of one screen, or one entry for the whole screen.
std::vector<ScreenMonitor> MonitorsOfScreen(xcb_connection_t* connection, int screenNumber,
                                            xcb_screen_t* screen);

// Every screen of the connection in number order, each with its monitors (or
// one entry for the whole screen).
std::vector<ScreenMonitor> ListDisplayMonitors(xcb_connection_t* connection);

// Connects to $DISPLAY for one listing; empty when there is no display.
std::vector<ScreenMonitor> EnumerateDisplayMonitors();
