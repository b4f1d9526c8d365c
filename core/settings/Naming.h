#pragma once

#include <QString>

#include <functional>

// Making names and folder paths safe for the file system, finding a free file name and reporting
// free disk space. Folder paths end in "/".

// Replaces "：", ":", "/", "*", "?", "<", ">" and "|" by "_"; "/" never survives into a name.
QString SanitizeFileName(const QString& text);
// Replaces "：", "*", "?", "<", ">" and "|" by "_" and appends "/" when missing ("" gives "/").
QString SanitizeFolderPath(const QString& text);
// Drops one trailing "/". An empty text is reported in a message box and gives "".
QString ExcludeBackSlash(const QString& text);
// The lower-cased text after the last "." (the whole text when there is none).
QString ExtensionOf(const QString& text);
// The text before the first "." ("" when there is none).
QString NameBeforeDot(const QString& text);
// The second label from the right of the address's host ("" for fewer than two dots).
QString SiteNameFromURL(const QString& address);
// name + "(n)" for the first n from 1 up whose file does not exist in the folder, followed by
// the extension when withExtension is true. heldElsewhere, when given, names the paths that
// count as taken although no file is there yet (a job that will write them).
QString GetFreeFileName(const QString& folder, const QString& name, const QString& extension,
                        bool withExtension,
                        const std::function<bool(const QString& path)>& heldElsewhere = {});
// The space free to the user, in units of 1024^3 bytes, on the file system of the folder or of
// its nearest existing parent; 0 when it cannot be told.
double GetDiskFreeGB(const QString& folder);
