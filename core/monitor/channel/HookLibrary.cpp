/*
 * Puts the capture library behind HookLibrary: each call loads it if needed, resolves its exports
 * and forwards the call. An export that cannot be resolved leaves its pointer null, and that call
 * then does nothing.
 */
#include "HookLibrary.h"

#include "core/settings/AppPath.h"

#include <QLibrary>

namespace {

class CoreHookLibrary : public HookLibrary {
public:
    void StartHook(qint32 pid) override {
        if (load() && m_start)
            m_start(pid);
    }

    void EndHook() override {
        if (load() && m_end)
            m_end();
    }

    QString lastError() const override {
        // A load failure is reported ahead of the library's own message, which is read as local
        // 8-bit text.
        if (!m_loadError.isEmpty())
            return m_loadError;
        const char* text = m_lastError ? m_lastError() : nullptr;
        return text ? QString::fromLocal8Bit(text) : QString();
    }

private:
    bool load() {
        if (m_library.isLoaded())
            return true;
        m_library.setFileName(appPath() + QStringLiteral("Core.dll"));
        // A failed load keeps its error text, and the next call tries to load again.
        if (!m_library.load()) {
            m_loadError = m_library.errorString();
            return false;
        }
        m_loadError.clear();
        m_start = reinterpret_cast<void (*)(qint32)>(m_library.resolve("StartHook"));
        m_end = reinterpret_cast<void (*)()>(m_library.resolve("EndHook"));
        m_lastError = reinterpret_cast<const char* (*)()>(m_library.resolve("HookLastError"));
        return true;
    }

    QLibrary m_library;
    QString m_loadError;
    void (*m_start)(qint32) = nullptr;
    void (*m_end)() = nullptr;
    const char* (*m_lastError)() = nullptr;
};

} // namespace

std::unique_ptr<HookLibrary> makeCoreHookLibrary() {
    return std::make_unique<CoreHookLibrary>();
}
