// SPDX-License-Identifier: GPL-3.0-or-later
// What a pick in the share menu does, whatever toolkit showed the menu.
// Window thread only.
#pragma once

#include <cstddef>

enum class MenuPick { Closed, Switched, Requested };

// result is the menu's answer (kMenuIdBase + index, anything else when the
// menu was closed). The pick becomes the selected monitor; while sharing it
// switches the running share (the caller then updates title and buttons),
// otherwise it asks the server to share.
MenuPick ApplyShareMenuPick(int result, size_t monitorCount, bool changing);
