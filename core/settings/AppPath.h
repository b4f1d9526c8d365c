#pragma once

#include <QString>

// The program folder, always ending in "/". It is the folder that holds the running executable
// unless the launcher named another one (takeLauncherFolders) or a test pointed it elsewhere with
// setAppPath().
QString appPath();

// For tests and tools that run outside the program folder. An empty text restores the default.
void setAppPath(const QString& folder);

// The installed program runs from a per-user folder of links to the read-only system folder, and
// the system resolves the executable's own path through those links. The launcher therefore names
// the program folder in VIDMORA_PROGRAM_FOLDER and itself in VIDMORA_LAUNCHER. Both are taken
// once, at start, and removed from the environment, so that programs started from here (a file's
// viewer, a browser, another build of this program) do not inherit them. A folder that is not an
// absolute path of an existing folder, or a launcher that is not an absolute path of an existing
// file, is ignored.
void takeLauncherFolders();

// The launcher that started the program (what autostart should run), or an empty text.
QString launcherPath();
