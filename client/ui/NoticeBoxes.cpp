// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoticeBoxes.h"

namespace {
// Holds one open flag per box kind; a repeat that arrives while show runs is dropped, not queued.
bool boxOpen[static_cast<int>(NoticeBox::Count)] = {};  // by NoticeBox
}

void ShowNoticeBoxOnce(NoticeBox kind, const std::function<void()>& show) {
    bool& isOpen = boxOpen[static_cast<int>(kind)];
    if (isOpen)
        return;
    isOpen = true;
    show();
    isOpen = false;
}
