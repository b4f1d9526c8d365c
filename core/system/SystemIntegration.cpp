#include "core/system/SystemIntegration.h"

#include "core/settings/AppPath.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Quotes one argument of a desktop entry's Exec key: reserved characters need double quotes, and
// inside them ", `, $ and \ are escaped with a backslash. The key's value is then escaped once
// more as a desktop entry string, which doubles every backslash; "%" is written as "%%" so that
// it is not taken for a field code.
QString quotedExecArgument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    QString value;
    for (QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('%'))
            value += QLatin1String("%%");
        else
            value += c;
    }
    return value;
}

QString executableBaseName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

bool isOwnedByUs(const QString& procEntry) {
    struct stat st {};
    return ::stat(QFile::encodeName(procEntry).constData(), &st) == 0 && st.st_uid == ::getuid();
}

// A process that has ended but is not reaped yet (Z) or is being torn down (X) is not running.
bool hasEnded(const QString& procEntry) {
    QFile statFile(procEntry + QStringLiteral("/stat"));
    if (!statFile.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = statFile.readAll();
    // The command name sits in brackets and may itself hold ") ", so look after the last one.
    const qsizetype close = stat.lastIndexOf(") ");
    if (close < 0 || close + 2 >= stat.size())
        return true;
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

bool hasName(const QString& procEntry, const QString& name) {
    QString exe = QFile::symLinkTarget(procEntry + QStringLiteral("/exe"));
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty() && QFileInfo(exe).fileName().compare(name, Qt::CaseInsensitive) == 0)
        return true;
    QFile comm(procEntry + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const QString command = QString::fromLocal8Bit(comm.readAll()).trimmed();
    return !command.isEmpty() && command.compare(name, Qt::CaseInsensitive) == 0;
}

bool sigkill(pid_t pid) {
    return ::kill(pid, SIGKILL) == 0;
}

} // namespace

QString autoStartEntryPath() {
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + executableBaseName() +
           QStringLiteral(".desktop");
}

QString autoStartExecutable() {
    // Installed, the program must start through its launcher, which sets up the program folder.
    if (!launcherPath().isEmpty())
        return launcherPath();
    return appPath() + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void SetAutoStart(bool on) {
    const QString entry = autoStartEntryPath();
    if (!on) {
        QFile::remove(entry);
        return;
    }
    const QString executable = autoStartExecutable();
    // A line break cannot be carried by a desktop entry value; such a folder gets no entry.
    if (executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return;
    if (!QDir().mkpath(QFileInfo(entry).absolutePath()))
        return;
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Vidmora\n"
                                        "Exec=") +
                         quotedExecArgument(executable) +
                         QStringLiteral("\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    file.commit();
}

QList<pid_t> processesNamed(const QString& name, const QString& executable) {
    QList<pid_t> found;
    if (name.isEmpty())
        return found;
    // The kernel names a process's executable by its resolved path.
    QString file;
    QString folder;
    if (!executable.isEmpty()) {
        const QFileInfo info(executable);
        file =
            info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
        folder = QFileInfo(file).absolutePath();
    }
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const QString procEntry = QStringLiteral("/proc/") + entry;
        if (!isOwnedByUs(procEntry) || !hasName(procEntry, name) || hasEnded(procEntry))
            continue;
        if (!file.isEmpty()) {
            QString exe = QFile::symLinkTarget(procEntry + QStringLiteral("/exe"));
            if (exe.endsWith(QLatin1String(" (deleted)")))
                exe.chop(10);
            if (exe != file && QFileInfo(exe).absolutePath() != folder)
                continue;
        }
        found.append(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool IsProcessRunning(const QString& name) {
    return !processesNamed(name).isEmpty();
}

bool TerminateProcessByName(const QString& name) {
    const QList<pid_t> pids = processesNamed(name);
    return !pids.isEmpty() && sigkill(pids.first());
}

void EndEncoderProcesses() {
    EndProcessesNamed(encoderExecutableName(), 2000, {}, appPath() + encoderExecutableName());
}

void EndProcessesNamed(const QString& name, int timeoutMs, const ProcessTerminator& terminate,
                       const QString& executable) {
    const ProcessTerminator end = terminate ? terminate : ProcessTerminator(sigkill);
    const QDeadlineTimer deadline(timeoutMs);
    QSet<pid_t> tried;
    for (;;) {
        const QList<pid_t> pids = processesNamed(name, executable);
        if (pids.isEmpty())
            return;
        auto next =
            std::find_if(pids.begin(), pids.end(), [&](pid_t pid) { return !tried.contains(pid); });
        if (next != pids.end()) {
            tried.insert(*next);
            end(*next);
            continue;
        }
        // Every one left has been signalled: give the kernel a moment to finish them off.
        if (deadline.hasExpired())
            return;
        QThread::msleep(5);
    }
}
