#include "core/system/FreedMemory.h"

#include <climits> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

FreedMemoryRelease::FreedMemoryRelease(QObject* parent) : QObject(parent) {
    // Often enough that memory a transfer left goes back soon after it ends, seldom enough to
    // cost nothing while the program sits idle.
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, [] { releaseIfWorthIt(); });
    m_timer.start();
}

void FreedMemoryRelease::useOneArena() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

qint64 FreedMemoryRelease::freeBytes() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.fordblks);
#else
    return -1;
#endif
}

bool FreedMemoryRelease::releaseIfWorthIt() {
#if defined(__GLIBC__)
    if (freeBytes() <= SlackBytes)
        return false;
    malloc_trim(0);
    return true;
#else
    return false;
#endif
}
