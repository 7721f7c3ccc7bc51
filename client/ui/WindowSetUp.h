// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over once a main window exists, whatever toolkit made it: its
// buttons, the window and poster the worker threads reach it by, and
// the first monitor list. The caller then sets its title and buttons.
#pragma once

#include "WindowContent.h"
#include "core/ClientState.h"

// Makes one button of the toolkit's own on parent.
using MakeButtonFunction = void* (*)(void* parent, int id, const char* text, const ButtonRect& rect,
                                     bool visible);

void AttachMainWindow(void* window, MakeButtonFunction makeButton, PostFunction post);
