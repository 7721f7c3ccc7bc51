// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's own proof (step 2 of SecureChannel.h), run by every TLS backend
// once its TLS handshake is through; it uses only the Secure* calls and
// LabCrypto.h, so each backend does TLS and nothing else.
//
// Why a challenge and not only TLS: the client's side of TLS carries no
// certificate, so the secret is what a client proves. The proof is not
// bound to the TLS session (an exporter value would do that, but not every
// backend offers one), and needs not be: a client sends its proof only to
// the server whose certificate the lab key pins, so nobody in between can
// see one, and the challenge is fresh for every connection, so a proof
// cannot be replayed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lab/LabCrypto.h"
#include "lab/SecureChannel.h"

using LabDeadline = std::chrono::steady_clock::time_point;

constexpr size_t kLabChallengeBytes = 32;
constexpr char kLabProofContext[] = "vantrel lab client v1";
// The server's one-byte answer to a proof.
constexpr uint8_t kLabWelcome = 1;
constexpr uint8_t kLabRefused = 0;

LabDeadline LabDeadlineAfter(int timeoutMs);
// Whole milliseconds to the deadline, rounded up; 0 once it has passed.
int MillisecondsLeft(LabDeadline deadline);

// The proof a client gives for challenge.
Digest256 LabProof(const LabKey& key, const uint8_t* challenge);

// The server's side: challenge, proof, answer. WrongKey on a wrong proof
// (after answering kLabRefused).
LabHandshakeEnd CheckLabClient(int fd, SecureChannel& channel, const LabKey& key,
                               LabDeadline deadline, std::string& why);
// The client's side: WrongKey when the server refuses the proof.
LabHandshakeEnd ProveLabClient(int fd, SecureChannel& channel, const LabKey& key,
                               LabDeadline deadline, std::string& why);
