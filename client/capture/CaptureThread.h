#pragma once

// Streams the selected monitor while this client presents.
void CaptureThread();
