#pragma once

#include "core/transfer/TransferPolicy.h"

#include <QString>
#include <QStringList>

#include <optional>

class JobScheduler;
class JobTable;
class OfferRegistry;

// What a job window needs from the main window: the job list, the slots, the addresses on offer,
// the folder history, the settings it reads and writes, and the reactions of the main window's
// controls. The main window implements it; tests implement it with plain values.
class JobHost {
public:
    virtual ~JobHost() = default;

    virtual JobTable& jobTable() = 0;
    virtual JobScheduler& scheduler() = 0;
    // PopURLS
    virtual OfferRegistry& offers() = 0;

    // The download folder in use, ending in "/".
    virtual QString downloadPath() const = 0;
    // The target folders offered to every new download (the main window's hidden list).
    virtual QStringList folderHistory() const = 0;
    virtual void setFolderHistory(const QStringList& folders) = 0;

    // "Download immediately" of section "Download"; nothing when the key is missing.
    virtual std::optional<bool> downloadImmediately() const = 0;
    virtual void setDownloadImmediately(bool on) = 0;
    // "If the file already exists" is "Rename" (else "Overwrite").
    virtual bool renameExistingFile() const = 0;
    // "Connections per download": connections at once for one large file.
    virtual int connectionsPerDownload() const { return 4; }
    // How the job's transfers go: the program's timings unless its start said otherwise.
    virtual TransferPolicy transferPolicy() const { return {}; }
    virtual bool deleteOriginalFile() const = 0;
    // "Default location", placeholders expanded.
    virtual QString defaultLocation() const = 0;

    // Switches the main window to its job list view; it does not show a hidden window.
    virtual void showJobList() = 0;
    // The job list's row-click and click handlers, and giving it the focus.
    virtual void listviewDownload_ItemClick() = 0;
    virtual void listviewDownload_Click() = 0;
    virtual void focusJobList() = 0;
    // A job took a slot: enable the delete and stop buttons, disable the start button.
    virtual void jobStarted() = 0;
    virtual void ReSetBtnState() = 0;
};
