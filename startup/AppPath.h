#pragma once

#include <QString>

// The program folder, always ending in "/". It is the folder that holds the running executable
// unless a test has pointed it elsewhere with setAppPath().
QString appPath();

// For tests and tools that run outside the program folder. An empty text restores the default.
void setAppPath(const QString& folder);
