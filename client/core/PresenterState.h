// SPDX-License-Identifier: GPL-3.0-or-later
// Who presents, as the server last told (PresenterInfo): written by the
// network thread, read by painting. Its own mutex, held only to copy.
#pragma once

#include "protocol/PeerNames.h"

// present false: nobody presents, or the server never says (an older one).
void SetPresenter(const PresenterNames& presenter, bool present);
void ClearPresenter();
// False when nobody presents.
bool CopyPresenter(PresenterNames& presenter);

// This machine's ClientHello payload.
std::vector<uint8_t> LocalClientHello();
