// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShareMenuPick.h"

#include "WindowContent.h"
#include "core/ClientState.h"

MenuPick ApplyShareMenuPick(int result, size_t monitorCount, bool changing) {
    if (result < kMenuIdBase || result >= kMenuIdBase + static_cast<int>(monitorCount))
        return MenuPick::Closed;
    clientState.selectedMonitor = result - kMenuIdBase;
    // The role may have changed while the menu was open; read it now.
    if (changing && clientState.role == ShareRole::Sharing) {
        ++clientState.shareGeneration;
        return MenuPick::Switched;
    }
    RequestShare();
    return MenuPick::Requested;
}
