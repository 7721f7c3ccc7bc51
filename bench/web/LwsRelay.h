// SPDX-License-Identifier: GPL-3.0-or-later
// A minimal relay on libwebsockets, for comparing the library with ours:
// VideoData payloads from one stream protocol connection on kTcpPort, each
// sent unchanged as one binary message to every WebSocket on
// kHttpViewerPort. Runs until killed.
#pragma once

int ServeWithLibwebsockets();
