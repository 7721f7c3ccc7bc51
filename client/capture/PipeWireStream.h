// SPDX-License-Identifier: GPL-3.0-or-later
// Consumes one PipeWire video stream of a screen cast: negotiates a
// four-byte shared-memory format, keeps the newest changed picture, and
// hands it out as packed BGRA.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/CastCursor.h"

struct PipeWireStream;

enum class StreamWait {
    Picture,  // a changed picture arrived since the last wait
    Cursor,   // only the cursor changed (it comes apart from the picture)
    Nothing,  // nothing changed within the time-out
    Lost,     // the stream ended, failed or changed its size
};

// What a wait means to the capture thread: a changed picture, the same
// picture with the cursor moved, nothing, or a lost source.
AcquireResult ToAcquireResult(StreamWait wait);

// Connects to the PipeWire remote fd (duplicated; the caller keeps its own)
// and the stream's node. With cursorMetadata the stream is asked to carry
// the cursor apart from the picture. Null with reason set when that fails
// at once.
std::unique_ptr<PipeWireStream, void (*)(PipeWireStream*)> OpenPipeWireStream(int remoteFd,
                                                                              uint32_t nodeId,
                                                                              bool cursorMetadata,
                                                                              std::string& reason);

// Waits up to timeoutMs for the negotiated size; false when none came or
// the stream failed (reason set).
bool WaitForStreamSize(PipeWireStream* stream, int timeoutMs, int& width, int& height,
                       std::string& reason);

StreamWait WaitForPicture(PipeWireStream* stream, int timeoutMs, std::string& reason);

// Copies the newest picture (width * 4 bytes a row); false before the first.
bool CopyStreamPicture(PipeWireStream* stream, uint8_t* destination);

// Whether the stream was lost because its producer went away (the desktop
// ended the cast), not for a new size or an error.
bool StreamEnded(PipeWireStream* stream);

// The newest picture in place, where it already is packed BGRA rows (B, G,
// R order, width * 4 bytes a row), so it need not be copied; read only. It
// stays as it is until EndStreamView or the next WaitForPicture. Null where
// it is not so, or before the first picture (then CopyStreamPicture).
const uint8_t* ViewStreamPicture(PipeWireStream* stream);

// Ends the view of ViewStreamPicture: its buffer goes back to the stream.
void EndStreamView(PipeWireStream* stream);

// When the newest picture came from the stream (for measuring how long the
// desktop took to deliver it, and how long the reader did).
std::chrono::steady_clock::time_point StreamPictureArrived(PipeWireStream* stream);

// The cursor as the stream last described it; false while it has not.
bool CopyStreamCursor(PipeWireStream* stream, CastCursor& cursor);
