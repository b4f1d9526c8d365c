#include "core/transfer/CDOSOutputs.h"

#include "core/settings/UserMessage.h"

#include <QPointer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

CDOSOutputs::CDOSOutputs(QObject* parent) : QObject(parent), m_decoder(QStringDecoder::System) {}

CDOSOutputs::~CDOSOutputs() {
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
}

void CDOSOutputs::setCommandLine(const QString& commandLine) {
    m_commandLine = commandLine;
    m_program.clear();
    m_arguments.clear();
    m_hasVector = false;
}

void CDOSOutputs::setCommand(const QString& program, const QStringList& arguments,
                             const QString& displayText) {
    m_program = program;
    m_arguments = arguments;
    m_hasVector = true;
    m_commandLine = displayText.isEmpty() ? joinCommand(program, arguments) : displayText;
}

QString CDOSOutputs::joinCommand(const QString& program, const QStringList& arguments) {
    auto quoted = [](const QString& word) {
        bool plain = !word.isEmpty();
        for (QChar c : word) {
            if (c.isSpace() || c == QLatin1Char('"')) {
                plain = false;
                break;
            }
        }
        if (plain)
            return word;
        QString text = word;
        text.replace(QLatin1String("\""), QLatin1String("\"\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    };
    QStringList words{quoted(program)};
    for (const QString& argument : arguments)
        words << quoted(argument);
    return words.join(QLatin1Char(' '));
}

void CDOSOutputs::setStandardInput(const QByteArray& bytes) {
    m_input = bytes;
    m_hasInput = true;
}

bool CDOSOutputs::Start(const QString& commandLine) {
    if (!commandLine.isEmpty() && commandLine != m_commandLine)
        setCommandLine(commandLine);
    return run();
}

bool CDOSOutputs::Start(const QString& program, const QStringList& arguments) {
    setCommand(program, arguments);
    return run();
}

bool CDOSOutputs::run() {
    if (m_running)
        return false; // one run at a time per instance
    if (m_commandLine.isEmpty()) {
        reportToUser(QStringLiteral("Command Line empty"), MessageIcon::Critical);
        return false;
    }

    QString program = m_program;
    QStringList arguments = m_arguments;
    if (!m_hasVector) {
        arguments = QProcess::splitCommand(m_commandLine);
        program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    }

    // QProcess needs pipes for the merged output; running out of descriptors is the one way that
    // fails, and the user is told so in the terms of the error number.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        reportToUser(QStringLiteral("CreatePipe failed. Error: ") + QString::number(error),
                     MessageIcon::Critical);
        return false;
    }
    ::close(fds[0]);
    ::close(fds[1]);

    // The input is for this run only, and is not kept once handed over.
    const bool hasInput = std::exchange(m_hasInput, false);
    const QByteArray input = std::exchange(m_input, QByteArray());

    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The child gets no terminal input: an encoder that reads keys from standard input must not
    // steal the user's terminal.
    if (!hasInput)
        process->setStandardInputFile(QProcess::nullDevice());
    if (!program.isEmpty())
        process->start(program, arguments, hasInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (program.isEmpty() || !process->waitForStarted(-1)) {
        delete process;
        reportToUser(QStringLiteral("File or command not found"), MessageIcon::Critical);
        return false;
    }
    if (hasInput) {
        process->write(input);
        process->closeWriteChannel(); // once written
    }

    m_process = process;
    m_outputs.clear();
    m_decoder.resetState();
    m_active = true;
    m_running = true;
    m_stopped = false;
    m_exitCode = 0;
    m_exitedNormally = false;
    connect(process, &QProcess::readyReadStandardOutput, this, &CDOSOutputs::readAvailable);
    connect(process, &QProcess::finished, this, &CDOSOutputs::finishRun);
    return true;
}

void CDOSOutputs::deliver(const QByteArray& bytes) {
    const QString text = m_decoder.decode(bytes);
    m_outputs += text;
    emit ReceiveOutputs(text);
}

void CDOSOutputs::readAvailable() {
    // Once stopped, the run ends with the one chunk that finishRun delivers.
    QPointer<CDOSOutputs> self(this);
    while (self && m_process && m_active && !m_stopped && m_process->bytesAvailable() > 0)
        deliver(m_process->read(ChunkBytes));
}

void CDOSOutputs::finishRun() {
    QPointer<CDOSOutputs> self(this);
    QProcess* process = m_process;
    m_exitCode = process->exitCode();
    m_exitedNormally = process->exitStatus() == QProcess::NormalExit && !m_stopped;

    if (m_stopped) {
        // The read after a stop still hands over what was left in the pipe, or nothing.
        deliver(process->read(ChunkBytes));
    } else {
        while (self && process->bytesAvailable() > 0)
            deliver(process->read(ChunkBytes));
        if (self)
            deliver(QByteArray()); // the read that meets the end of the pipe
    }
    if (!self)
        return;

    process->disconnect(this);
    process->deleteLater();
    m_process = nullptr;
    m_running = false;
    m_active = false;
    emit CommandOver();
}

void CDOSOutputs::StopProcess() {
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_active = false;
    m_stopped = true;
    m_process->kill();
}

void CDOSOutputs::InterruptProcess() {
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    const qint64 pid = m_process->processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGINT);
}
