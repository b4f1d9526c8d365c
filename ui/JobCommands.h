#pragma once

#include "core/jobs/JobState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class JobHost;
class QAction;
class QWidget;

// The command controls of the main window whose state the commands change. Any of them may be
// missing (tests, or a window that has not built it yet).
struct JobCommandControls {
    QPointer<QWidget> SpeedBtnStart;
    QPointer<QWidget> SpeedBtnStop;
    QPointer<QWidget> SpeedBtnDelete;
    QPointer<QWidget> SpeedBtnLocation;
    QPointer<QAction> mnuResume;
    QPointer<QAction> mnuStop;
    QPointer<QAction> mnuDelete;
    QPointer<QAction> mnuLocation;
};

// What a double click on a row does, by the job's state.
enum class DoubleClickCommand { Stop, Play, Start };
DoubleClickCommand doubleClickCommandFor(JobState state);

// The commands applied to the selected row of the job list: Start (Resume), Stop, Delete,
// Location, Play, Copy URL, Convert Selected Item and the double click, and the running-jobs
// question of the exit. They read and write the job list and the slots of the host, and reach
// running jobs through the host's WorkingForms.
class JobCommands : public QObject {
    Q_OBJECT

public:
    JobCommands(JobHost& host, const JobCommandControls& controls, QObject* parent = nullptr);

    void Start();
    void Stop();
    void Delete();
    void Location();
    void Play();
    void CopyURL();
    void ConvertSelectedItem();
    void DoubleClick();

    // The job menu's items set their neighbours first, then run the command.
    void mnuResume_Click();
    void mnuStop_Click();
    void mnuDelete_Click();

    // Asks "Some jobs are running?" when jobs wait for a slot or are downloading or converting
    // with a known percentage; false when the user answers No and the program must go on.
    bool ConfirmExit() const;
    // Stops the work of every running job and closes its window (the program is ending), then
    // calls done: at once, or once the last job that still ends by itself (a live recording
    // being closed) has ended.
    void StopAllJobs(const std::function<void()>& done = {});

    // The file of the selected row: its folder, a "/" when missing, and its name.
    QString selectedFile() const;

    // The shell and the new conversion window, replaceable in tests.
    std::function<void(const QString& path)> reveal;
    std::function<void(const QString& path)> open;
    std::function<void(const QString& file)> openConversion;

private:
    static void setEnabled(QWidget* w, bool on);
    static void setEnabled(QAction* a, bool on);
    // Stops the running job of key, if a window carries it, then calls then: at once, or once
    // the window has gone when its job still ends by itself. False, and then is not called, when
    // no window carries it.
    bool stopWork(const QString& key, const std::function<void()>& then = {});

    JobHost& m_host;
    JobCommandControls m_controls;
};
