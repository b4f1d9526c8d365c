#include "core/system/SingleInstance.h"

#include <QLockFile>

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
    if (m_held)
        return true;
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        m_held = true;
        return true;
    }
    m_lock = std::make_unique<QLockFile>(folder + QStringLiteral("/instance.lock"));
    // A running instance never lets its lock go stale; only a dead owner's lock is taken over.
    m_lock->setStaleLockTime(0);
    m_held = m_lock->tryLock(0);
    return m_held;
}
