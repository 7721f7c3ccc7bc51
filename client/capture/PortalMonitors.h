// The portal's view of the monitors: the key each monitor choice's
// remembered answer (restore token) is kept under.
#pragma once

#include <string>

#include "capture/MonitorList.h"

// The restore-token key of one monitor choice: the output's name where the
// list has it ("output-DP-1"), else its place and size.
std::string PortalMonitorKey(const MonitorInfo& monitor);
