#pragma once

// Owns the connection to the server for the life of the process.
void NetworkThread();
