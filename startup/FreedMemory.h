#pragma once

#include <QObject>
#include <QTimer>

// Gives memory that the program has freed back to the system while there is much of it.
//
// A transfer hands blocks of up to a few MiB from Qt's network thread to the user-interface
// thread. glibc keeps freed memory in the arena it came from, and each large block freed raises
// how much free memory an arena may keep (up to 64 MiB): the network thread's arena kept what
// every transfer left and grew with each, so that a few 1 GiB downloads took the program past
// 100 MiB. Fixing the allocator's limits instead would have every such block fetched anew from
// the system, which cost transfers half their speed; a look twice a second costs nothing that
// matters, and a release only happens when megabytes lie free.
class FreedMemoryRelease : public QObject {
    Q_OBJECT

public:
    explicit FreedMemoryRelease(QObject* parent = nullptr);
    // Releases at once when more than this lies free in the allocator's arenas.
    static constexpr qint64 SlackBytes = 4 * 1024 * 1024;
    // What lies free in the arenas; -1 where it cannot be known.
    static qint64 freeBytes();
    // Releases what lies free when it is more than SlackBytes; true when it did.
    static bool releaseIfWorthIt();

private:
    QTimer m_timer;
};
