// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the browser viewer benchmarks: percentiles, a process's CPU
// time, the real Server as a child process, and WebSocket viewers that
// read everything they are sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

double Percentile(std::vector<double> values, double p);

// User plus system CPU seconds of a process so far.
double ProcessCpuSeconds(pid_t pid);

// Forks the program (no arguments but extra) with a state folder of its own,
// then waits until something listens on readyPort.
pid_t StartProgram(const char* path, uint16_t readyPort, const char* extra = nullptr);
void StopProgram(pid_t pid);

// WebSocket viewers on 127.0.0.1:port/ws, each read by a thread of its own;
// onMessage sees each whole binary message as it arrives.
struct WebSocketViewers {
    std::atomic<uint64_t> delivered{0};  // message bytes plus WebSocket framing
    std::function<void(const uint8_t* data, size_t size)> onMessage;
    WebSocketViewers();
    bool Connect(int count, uint16_t port);
    void Close();  // shuts the connections down and joins the readers
    ~WebSocketViewers();

    struct Viewer;
    std::vector<std::unique_ptr<Viewer>> viewers;
    std::vector<std::thread> readers;
};
