// One monitor as the platform lists it, before the list numbers and names it.
#pragma once

#include "capture/MonitorList.h"

struct ScreenMonitor {
    int screen = 0;  // X screen number; on Windows the DXGI adapter
    int index = 0;   // place among that screen's monitors; on Windows the adapter's output
    MonitorRect rect;
};
