#pragma once

#include <QString>

// The per-user folder that holds the program's endpoints: $XDG_RUNTIME_DIR/vidmora when that
// variable is set, else a folder in the user's cache folder (runtimeFolderPath). Created with mode
// 0700 when missing. Returns an empty text (error says why) when it exists but is not a folder
// owned by this user, or is open to others, so that nobody else can place or watch our endpoints.
// Ends without "/".
QString vidmoraRuntimeFolder(QString* error = nullptr);

// "<runtime folder>/<pid>" of this process, created 0700; empty on failure.
QString processEndpointFolder(QString* error = nullptr);

// Removes the endpoint folders that processes no longer running left behind.
void removeStaleEndpointFolders();
