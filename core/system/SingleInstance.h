#pragma once

#include "core/settings/PrivateFolder.h" // runtimeFolder

#include <QString>

#include <memory>

class QLockFile;

// Holds the lock file that marks the running instance. The lock is released when the object
// goes, or when the process ends in any way (a lock left by a process that is gone is stale and
// is taken over).
class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock unless another running instance holds it. Returns whether this process
    // holds it now. Without a usable runtime folder the program runs as if alone.
    bool acquire();
    bool holdsLock() const { return m_held; }

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};
