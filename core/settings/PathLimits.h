#pragma once

#include <QString>

// Why the system would refuse a path as a whole, before anything is created there: the system's
// description of the error (a path or one of its names too long for the file system), or an empty
// text when the path is within the limits. Whether the folders exist is not looked at.
QString pathRefusal(const QString& path);
