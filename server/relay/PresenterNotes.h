// SPDX-License-Identifier: GPL-3.0-or-later
// Who presents, told to every session: a client's ClientHello, and the
// PresenterInfo each session is sent whenever that changes. Hub mutex held
// for all of these.
#pragma once

#include <memory>

#include "protocol/PayloadBytes.h"
#include "relay/RelayHub.h"

// Takes the first ClientHello of a session: keeps the names, prints them,
// and tells everybody when the sender presents. Later ones are ignored, so
// a client cannot fill the console.
void HandleClientHello(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                       const PayloadBytes& payload);

// Queues PresenterInfo for the current presenter (empty when none) to one
// session, or to every session.
void NotePresenter(RelayHub& hub, ClientSession& session);
void NotePresenterToAll(RelayHub& hub);
