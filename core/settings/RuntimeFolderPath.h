#pragma once

// Plain C++ without Qt: the program, the capture helper and the browser bridge all include this,
// so that each of them looks for the other's endpoints in the same place.

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

// Where the program keeps its endpoints and its instance lock, for the user running this
// process: $XDG_RUNTIME_DIR/vidmora when that is set, else vidmora-runtime in the user's cache
// folder ($XDG_CACHE_HOME, by default ~/.cache). Never a shared folder such as /tmp, where
// another user could create the folder first. Only the place: whether it exists and is private
// is for the caller to check; empty when the user has no home. Variables that are not absolute
// paths are ignored, as the XDG rules say.
inline std::string runtimeFolderPath() {
    auto absolute = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value && value[0] == '/' ? std::string(value) : std::string();
    };
    const std::string runtime = absolute("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        return runtime + "/vidmora";
    std::string cache = absolute("XDG_CACHE_HOME");
    if (cache.empty()) {
        std::string home = absolute("HOME");
        if (home.empty()) {
            if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
                home = entry->pw_dir;
        }
        if (home.empty())
            return {};
        cache = home + "/.cache";
    }
    return cache + "/vidmora-runtime";
}
