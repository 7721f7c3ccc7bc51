// SPDX-License-Identifier: GPL-3.0-or-later
// The browser viewers' part of the server's --help: their two ports and the
// certificate files they read and write.
#pragma once

#include "relay/ServerProgram.h"

// The files name the state folder this run would use (ServerStateFolder).
ServerHelpParts BrowserViewerHelp();
