#pragma once

#include <QString>

// A folder that only this user can enter, for files other users must neither plant nor watch.
// Created with mode 0700 when missing. False (error says why) when it cannot be created, or
// exists but is not a folder, belongs to another user or is open to others.
bool ensurePrivateFolder(const QString& path, QString* error = nullptr);

// The program's runtime folder (runtimeFolderPath: $XDG_RUNTIME_DIR/vidmora, else in the user's
// cache folder), made private as above. Empty (error says why) when it cannot be used. Ends without
// "/".
QString runtimeFolder(QString* error = nullptr);
