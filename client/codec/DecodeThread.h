#pragma once

// Decodes and publishes the relayed stream while this client views.
void DecodeThread();
