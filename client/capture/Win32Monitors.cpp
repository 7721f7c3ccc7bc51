// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/Win32Monitors.h"

#include <dxgi.h>
#include <windows.h>

#include "capture/Win32Handles.h"

namespace {

bool IsPrimary(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    return GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
}

// Called by EnumDisplayMonitors once per monitor; context carries the address of the list to fill.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto* list = reinterpret_cast<std::vector<ScreenMonitor>*>(context);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        ScreenMonitor entry;
        entry.screen = -1;
        // Counts the entries listed so far, so a monitor whose query fails leaves no gap in the
        // numbers.
        entry.index = static_cast<int>(list->size());
        entry.rect = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                      info.rcMonitor.bottom};
        entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        list->push_back(entry);
    }
    // TRUE keeps the enumeration going, even past a monitor that could not be read.
    return TRUE;
}

}  // namespace

std::vector<ScreenMonitor> ListDxgiMonitors() {
    std::vector<ScreenMonitor> list;
    ComRef<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), OutVoid(factory))))
        return list;
    for (UINT a = 0;; ++a) {
        ComRef<IDXGIAdapter1> adapter;
        // Running past the last adapter is reported as a failure, which is how this loop ends; the
        // output loop ends the same way.
        if (FAILED(factory->EnumAdapters1(a, adapter.Out())))
            break;
        for (UINT o = 0;; ++o) {
            ComRef<IDXGIOutput> output;
            if (FAILED(adapter->EnumOutputs(o, output.Out())))
                break;
            DXGI_OUTPUT_DESC desc{};
            // A skipped output still uses up its number: with outputs 0 and 2 attached the indexes
            // are 0 and 2, as EnumOutputs counts them.
            if (FAILED(output->GetDesc(&desc)) || !desc.AttachedToDesktop)
                continue;
            ScreenMonitor entry;
            entry.screen = static_cast<int>(a);
            entry.index = static_cast<int>(o);
            const RECT& r = desc.DesktopCoordinates;
            entry.rect = {r.left, r.top, r.right, r.bottom};
            entry.primary = IsPrimary(desc.Monitor);
            list.push_back(entry);
        }
    }
    return list;
}

std::vector<ScreenMonitor> ListGdiMonitors() {
    std::vector<ScreenMonitor> list;
    // The callback runs before this call returns, so passing the address of a local list is fine.
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

std::vector<ScreenMonitor> ListWin32Monitors() {
    std::vector<ScreenMonitor> list = ListDxgiMonitors();
    // A factory that cannot be created also gives an empty list, so that case falls back to GDI
    // too.
    if (list.empty())
        list = ListGdiMonitors();
    return list;
}
