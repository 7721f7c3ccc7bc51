// SPDX-License-Identifier: GPL-3.0-or-later
// The Client's three worker threads beside the window thread, whatever
// toolkit the window uses: started once the window exists, stopped in a
// fixed order after it has closed.
#pragma once

#include <thread>

struct WorkerThreads {
    std::thread network;
    std::thread capture;
    std::thread decode;
};

void StartWorkerThreads(WorkerThreads& threads);

// Ends every loop, drops posts from here on (the window is gone or going)
// and joins the threads.
void StopWorkerThreads(WorkerThreads& threads);
