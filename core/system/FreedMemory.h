#pragma once

#include <QObject>
#include <QTimer>

// Keeps the memory of finished transfers from staying with the program.
//
// A transfer hands blocks of up to a few MiB from Qt's network thread to the user-interface
// thread, which frees them. glibc gave the network thread an arena of its own, kept freed blocks
// in it, and let it keep more free memory after each large block (up to 64 MiB): the program
// grew with every 1 GiB download, past 110 MiB after a few. With a single arena the blocks are
// freed where the next ones are taken from; fixing the allocator's size limits instead would
// have had every block fetched anew from the system, which cost transfers half their speed.
// What still lies free is given back every two seconds when it is megabytes.
class FreedMemoryRelease : public QObject {
    Q_OBJECT

public:
    explicit FreedMemoryRelease(QObject* parent = nullptr);
    // One allocator arena for all threads; call before any thread starts.
    static void useOneArena();
    // Releases at once when more than this lies free in the allocator's arenas.
    static constexpr qint64 SlackBytes = 4 * 1024 * 1024;
    // What lies free in the arenas; -1 where it cannot be known.
    static qint64 freeBytes();
    // Releases what lies free when it is more than SlackBytes; true when it did.
    static bool releaseIfWorthIt();

private:
    QTimer m_timer;
};
