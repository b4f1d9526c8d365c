#pragma once

#include <QList>
#include <QString>

#include <functional>

#include <sys/types.h>

// The program's dealings with the session outside its own windows: start at log-on and the
// clean-up of encoder processes. None of these keeps state.

// Writes (on) or removes (off) the desktop entry that starts the program at log-on:
// $XDG_CONFIG_HOME/autostart/<executable name>.desktop. Failures are silent: the setting keeps
// the state the user chose whether or not the entry could be written.
void SetAutoStart(bool on);

// The entry SetAutoStart writes for the running executable, and the command line it carries.
QString autoStartEntryPath();
QString autoStartExecutable();

// Processes of this user whose executable file name (from /proc/<pid>/exe, or the command
// name in /proc/<pid>/comm) equals name, ignoring letter case. Processes that have already
// ended and only wait to be reaped do not count. With an executable, only processes running
// that file (through whatever links lead to it), or a file of that name in its folder.
QList<pid_t> processesNamed(const QString& name, const QString& executable = {});

bool IsProcessRunning(const QString& name);

// Ends the first process of this user named name (SIGKILL). True when the signal was delivered.
bool TerminateProcessByName(const QString& name);

// The encoder's executable name in the program folder.
inline const QString& encoderExecutableName() {
    static const QString name = QStringLiteral("avformat.dll");
    return name;
}

using ProcessTerminator = std::function<bool(pid_t)>;

// Ends every process of this user named name, one per pass. A process that refuses to end (its
// signal fails, or it lingers after it) is tried once and then left alone, and the loop gives up
// after timeoutMs, so the exit of the program can never hang here. terminate defaults to SIGKILL.
// With an executable, only the processes processesNamed finds for it.
void EndProcessesNamed(const QString& name, int timeoutMs = 2000,
                       const ProcessTerminator& terminate = {}, const QString& executable = {});

// Ends the leftover encoder processes at exit: those of this program folder's encoder only, so
// that another copy of the program (another folder, another installation) keeps its conversions.
void EndEncoderProcesses();
