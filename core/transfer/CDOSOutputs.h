#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// Runs one console program as a child process and hands everything it writes to standard output
// and standard error (one merged channel) to the owner in chunks, while it runs.
//
// The child is started from a program path and an argument vector, never through a shell, so no
// value can change what runs. CommandLine holds the readable text of that command; when an owner
// gives only a text, it is split into words (double quotes group words, as QProcess::splitCommand
// does) and still run without a shell.
//
// Start returns as soon as the child runs; its end is CommandOver. Events are raised from the
// event loop of the owner's thread, in order: ReceiveOutputs for each chunk of at most 256 bytes
// (the run always ends with one empty chunk), then CommandOver. Any handler may call StopProcess
// on this instance. A run that cannot start shows a message box, returns false and raises
// nothing.
class CDOSOutputs : public QObject {
    Q_OBJECT

public:
    static constexpr int ChunkBytes = 256;

    explicit CDOSOutputs(QObject* parent = nullptr);
    ~CDOSOutputs() override;

    QString CommandLine() const { return m_commandLine; }
    // A plain text: split into words when the run starts.
    void setCommandLine(const QString& commandLine);
    // The preferred form: each argument reaches the child as one argument, whatever it holds.
    // displayText, when given, is what CommandLine shows instead of the joined arguments (an
    // owner with a command text of its own); it never decides what runs.
    void setCommand(const QString& program, const QStringList& arguments,
                    const QString& displayText = QString());

    // All text of the current (or last) run so far; emptied when a run starts.
    QString Outputs() const { return m_outputs; }
    // True from the start of the read loop until StopProcess stops the child.
    bool Active() const { return m_active; }
    // True between a successful start and CommandOver.
    bool isRunning() const { return m_running; }

    // How the last run ended; meaningful after CommandOver. A child ended by StopProcess or by a
    // signal has exitedNormally() false.
    int exitCode() const { return m_exitCode; }
    bool exitedNormally() const { return m_exitedNormally; }

    // What the next run reads on its standard input, which then ends; used once. Without it the
    // child reads nothing (the null device). A pipe only the user can read: the way to hand a
    // child what must not show on its command line, which every local user can read.
    void setStandardInput(const QByteArray& bytes);

    // An empty text runs the CommandLine already set. True when the child runs: CommandOver
    // follows later, never from inside this call.
    bool Start(const QString& commandLine = QString());
    bool Start(const QString& program, const QStringList& arguments);

    // Kills the running child (if any). Does nothing once the child has ended.
    void StopProcess();
    // Asks the running child to end by itself (SIGINT), as a user's Ctrl+C would: a recorder
    // then closes its file properly. The run ends as usual when the child exits.
    void InterruptProcess();

    // The readable text for a program and its arguments, quoted so that splitting it gives the
    // same words back.
    static QString joinCommand(const QString& program, const QStringList& arguments);

signals:
    void ReceiveOutputs(const QString& CommandOutputs);
    void CommandOver();

private:
    bool run();
    void readAvailable();
    void finishRun();
    void deliver(const QByteArray& bytes);

    QString m_commandLine;
    QString m_program;
    QStringList m_arguments;
    bool m_hasVector = false;
    QByteArray m_input;
    bool m_hasInput = false;

    QString m_outputs;
    bool m_active = false;
    bool m_running = false;
    bool m_stopped = false;
    int m_exitCode = 0;
    bool m_exitedNormally = false;

    QProcess* m_process = nullptr;
    QStringDecoder m_decoder;
};
