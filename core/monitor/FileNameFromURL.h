#pragma once

#include <QString>

class MhSocketManager;

// The address without its query and fragment: a signed address's token says nothing of its
// file's name or type.
QString PathOfAddress(const QString& address);

// The last segment of the address's path made safe, when it ends in a known media suffix; else that
// segment plus the extension of the content type the socket table recorded for the address (whose
// entries are then removed); else "".
QString FileNameFromURL(const QString& address);
QString FileNameFromURL(const QString& address, MhSocketManager& sockets);
