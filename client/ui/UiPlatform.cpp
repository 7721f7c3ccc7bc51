// SPDX-License-Identifier: GPL-3.0-or-later
#include "UiPlatform.h"

namespace {

// Holds one changeable table of toolkit calls, filled on first use and overwritten in place by
// ResetUiPlatform.
UiPlatform& Table() {
    static UiPlatform table = ToolkitUiPlatform();
    return table;
}

}  // namespace

UiPlatform& uiPlatform() {
    return Table();
}

void ResetUiPlatform() {
    Table() = ToolkitUiPlatform();
}
