// SPDX-License-Identifier: GPL-3.0-or-later
#include "WorkerThreads.h"

#include "capture/CaptureThread.h"
#include "codec/DecodeThread.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"

// Starts the network, capture and decode threads and later ends them through the shared running
// flag; each successful start needs exactly one stop, because joining a thread twice throws.
void StartWorkerThreads(WorkerThreads& threads) {
    threads.network = std::thread(NetworkThread);
    threads.capture = std::thread(CaptureThread);
    threads.decode = std::thread(DecodeThread);
}

void StopWorkerThreads(WorkerThreads& threads) {
    clientState.running = false;
    // The flag is cleared before this wake, so a decode thread roused from its wait can find it
    // already false.
    WakeDecodeQueue();
    InstallPostFunction(nullptr);
    threads.network.join();
    threads.capture.join();
    threads.decode.join();
}
