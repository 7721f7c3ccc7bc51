// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decodes and publishes the relayed stream while this client views.
void DecodeThread();
