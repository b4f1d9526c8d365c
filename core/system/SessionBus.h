#pragma once

// Before anything asks for the D-Bus session bus (the tray icon, Qt's accessibility bridge, the
// shell actions): when the desktop has no session bus, asking for one would start a bus daemon
// that outlives the program. Then the bus is marked as absent, so that every user of it falls back
// (the tray icon to the X11 notification area, the shell actions to the default handler).
// Call before the application object exists. Returns whether a session bus is there.
bool useSessionBusOnlyWhenPresent();
