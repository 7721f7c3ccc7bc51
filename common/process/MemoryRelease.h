// SPDX-License-Identifier: GPL-3.0-or-later
// Makes freed payload memory go back to the system, in both programs.
#pragma once

// Call once at the start of main, before any thread is started.
void ReturnFreedMemoryToSystem();
