#pragma once

#include <QString>

#include <memory>

// The two functions of the hook library, behind a seam so that the monitor control can be tested
// without capturing.
class HookLibrary {
public:
    virtual ~HookLibrary() = default;
    virtual void StartHook(qint32 pid) = 0;
    virtual void EndHook() = 0;
    // Why the last StartHook did not start the capture; empty when it did, or when the library
    // cannot tell.
    virtual QString lastError() const { return {}; }
};

// The library "Core.dll" of the program folder, loaded on first use.
std::unique_ptr<HookLibrary> makeCoreHookLibrary();
