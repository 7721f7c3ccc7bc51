// SPDX-License-Identifier: GPL-3.0-or-later
#include "relay/PresenterNotes.h"

#include "protocol/PeerNames.h"
#include "protocol/Protocol.h"
#include "relay/ConsoleLog.h"
#include "relay/TeacherHub.h"

namespace {

// Keeps the sessions informed of who presents, building each note from the presenter's stored
// names and address. HandleClientHello takes the hub mutex itself, so call it without the lock;
// the two NotePresenter functions need it already held.
std::vector<uint8_t> PresenterPayload(const RelayHub& hub) {
    if (!hub.presenter)
        return {};
    return PackPresenterInfo(PresenterNames{hub.presenter->names, hub.presenter->peer});
}

}  // namespace

void HandleClientHello(RelayHub& hub, const std::shared_ptr<ClientSession>& sender,
                       const PayloadBytes& payload) {
    PeerNames names;
    // A malformed hello leaves introduced unset, so a later good one still counts.
    if (!UnpackClientHello(payload.data(), payload.size(), names))
        return;
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (sender->introduced)
        return;
    sender->introduced = true;
    // Stored before the notes below, since PresenterPayload reads the names from the session.
    sender->names = names;
    if (!names.machine.empty() || !names.user.empty())
        ConsoleLog("[이름] " + sender->peer + " - " + PeerLabel(names, "") + "\n");
    if (hub.presenter == sender)
        NotePresenterToAll(hub);
    NoteRosterToTeachers(hub);
}

void NotePresenter(RelayHub& hub, ClientSession& session) {
    // With no presenter the payload is empty, which clears the name at the client.
    EnqueueLatestNote(session, static_cast<uint8_t>(MessageType::PresenterInfo),
                      PresenterPayload(hub));
}

// Only the newest PresenterInfo matters, so a presenter that starts and
// stops in a loop leaves a stalled viewer one note, not one per turn.
void NotePresenterToAll(RelayHub& hub) {
    const std::vector<uint8_t> payload = PresenterPayload(hub);
    for (const auto& session : hub.sessions)
        EnqueueLatestNote(*session, static_cast<uint8_t>(MessageType::PresenterInfo), payload);
}
