#pragma once

#include "core/jobs/JobHost.h"
#include "core/jobs/JobState.h"
#include "ui/JobWindow.h"

#include <QDialog>
#include <QString>

#include <functional>

// What the two job windows (a download, a conversion) share: their row, their slot and the way
// they close.
//
// Lifetime: the window deletes itself (deleteLater) when it closes, but never while one of its
// long calls (the start of a conversion) is still on the stack, or while it is held; it is deleted
// when the outermost one returns or the last hold is released. Holders keep it in a QPointer.
class JobDialog : public QDialog, public JobWindow {
    Q_OBJECT

public:
    explicit JobDialog(JobHost& host, QWidget* parent = nullptr);

    // The key of the job's row; empty while no row exists.
    QString FileKey;

    // Gives the job's slot back if it still holds one; safe to call more than once. The stop and
    // delete commands use it so that a slot is never given back twice.
    void GiveBackSlot();
    bool HoldsSlot() const { return m_holdsSlot; }

protected:
    void takeSlot();
    // Closes the window for good: it leaves the running jobs and receives no further events.
    void closeWindow();
    // Called once by closeWindow, before the window leaves the running jobs.
    virtual void windowClosing() {}
    // Runs a call that may run events or end the job from inside (a conversion's start). Returns
    // false when the window was closed meanwhile; it is then deleted once no such call is on the
    // stack.
    bool runLongCall(const std::function<void()>& call);
    // Keeps the window, once closed, from being deleted until the matching releaseWindow(): its
    // job still ends by itself.
    void holdWindow() { ++m_longCalls; }
    void releaseWindow();
    // The job has ended, whichever way: gives its slot back, closes the window, starts the next
    // waiting job and, when asked, refreshes the main window's buttons.
    void endJob(bool refreshButtons = true);
    // Ends the job as failed with the reason as the row's tooltip, then as endJob.
    void failJob(const QString& reason);
    // Writes and reads the job's row; a row that is gone is skipped.
    bool setRow(int column, const QString& text);
    bool setState(JobState state, int percent = UnknownPercent);
    QString rowText(int column) const;
    // Whether `path` is as taken as a file on disk for a new output name: a job of the list that
    // has not finished may still write it, or another address left a partial file there for
    // resuming. `address` is the job's own (empty for a conversion): what that address left is
    // its to take up.
    bool heldByAJob(const QString& path, const QString& address = QString()) const;

    JobHost& m_host;
    bool m_holdsSlot = false;
    bool m_closed = false;

private:
    int m_longCalls = 0;
};
