// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a whole text to a file descriptor (POSIX), for the few files the
// programs make themselves (a lab's key and identity, the teacher password).
#pragma once

#include <string>

// Writes every byte of text, continuing after partial writes and retrying
// EINTR; false on any other failure. The caller syncs and closes.
bool WriteWhole(int fd, const std::string& text);
