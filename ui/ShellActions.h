#pragma once

#include <QString>

// Shell actions behind the job commands Location and Play. Both return at once: the desktop
// answers later, on the event loop, and a missing path does nothing.

// Shows a folder, or the folder of a file with the file selected, through the file manager's
// D-Bus interface (org.freedesktop.FileManager1); without one, the folder opens with its default
// handler.
void RevealInExplorer(const QString& path);

// As RevealInExplorer, but returns only once the file manager has answered (waiting a few
// seconds at most, without running events) or the folder has been handed to its default handler,
// so that the program may end right after it.
void RevealInExplorerBeforeExit(const QString& path);

// Opens a file with its default handler. When none can be found, the desktop portal offers its
// chooser of programs; without a portal the user is told that no program is associated.
void OpenDocument(const QString& path);
