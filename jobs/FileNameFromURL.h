#pragma once

#include <QString>

class MhSocketManager;

// The address's last segment made safe, when it ends in a known media suffix; else that segment
// plus the extension of the content type the socket table recorded for the address (whose
// entries are then removed); else "".
QString FileNameFromURL(const QString& address);
QString FileNameFromURL(const QString& address, MhSocketManager& sockets);
