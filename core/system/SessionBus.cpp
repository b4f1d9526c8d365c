#include "core/system/SessionBus.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

bool useSessionBusOnlyWhenPresent() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // The user's bus of a systemd session: the one place the bus library looks before it would
    // start a daemon of its own.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QByteArray socket = runtime + "/bus";
        struct stat info {};
        if (::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid == ::getuid())
            return true;
    }
    // Not an address any bus library can connect to, so it fails at once instead of
    // autolaunching a daemon.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return false;
}
