#include "core/jobs/AVC.h"

#include "core/settings/AppPath.h"
#include "core/transfer/CDOSOutputs.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

AVC::AVC(QObject* parent) : QObject(parent), mDosOutputs(new CDOSOutputs(this)) {
    connect(mDosOutputs, &CDOSOutputs::ReceiveOutputs, this, &AVC::mDosOutputs_ReceiveOutputs);
    connect(mDosOutputs, &CDOSOutputs::CommandOver, this, &AVC::mDosOutputs_CommandOver);
}

// An output the encoder did not finish is no file for anyone: it goes with the engine, after the
// encoder that may still be writing it.
AVC::~AVC() {
    delete mDosOutputs;
    mDosOutputs = nullptr;
    removePartialFile();
}

QString AVC::partialFileName(const QString& destFile) {
    const qsizetype slash = destFile.lastIndexOf(QLatin1Char('/'));
    const QString folder = destFile.left(slash + 1);
    const QString name = destFile.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return folder + QLatin1Char('.') + name + QStringLiteral(".partial");
    return folder + QLatin1Char('.') + name.left(dot) + QStringLiteral(".partial") + name.mid(dot);
}

void AVC::removePartialFile() {
    if (m_partialFile.isEmpty())
        return;
    QFile::remove(m_partialFile);
    m_partialFile.clear();
}

void AVC::ConvertMedia(bool OverWrite) {
    AppFolder = appPath();
    while (AppFolder.endsWith(QStringLiteral("//")))
        AppFolder.chop(1);

    if (m_sourceFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No source filename defined"));
        return;
    }
    if (m_destFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No destination filename defined"));
        return;
    }

    const QString optionString = encoderOptionString(m_options, OverWrite);
    const QString encoder = AppFolder + QLatin1String(EncoderName);
    // The encoder writes beside the destination and its result takes the destination's name only
    // once it succeeded, so the name never stands for a half-written file.
    const QString partial = partialFileName(m_destFile);
    m_commandLine = encoderCommandLineText(encoder, m_sourceFile, optionString, partial);

    if (!QFileInfo(encoder).isFile()) {
        emit ErrorEvent(QStringLiteral("Unable to locate ") + QLatin1String(EncoderName));
        return;
    }

    QStringList arguments{QStringLiteral("-i"), m_sourceFile};
    arguments += encoderOptionArguments(m_options, OverWrite);
    arguments += partial;
    m_partialFile = partial;
    mDosOutputs->setCommand(encoder, arguments, m_commandLine);
    if (mDosOutputs->Start())
        return;
    // A runner that could not start the encoder raises no event; its conversion must still end,
    // with the reason.
    removePartialFile();
    emit ErrorEvent(QStringLiteral("The encoder ") + QLatin1String(EncoderName) +
                    QStringLiteral(" could not be started."));
}

void AVC::CancelConvert() {
    CancelRequested = true;
    if (mDosOutputs)
        mDosOutputs->StopProcess();
}

void AVC::mDosOutputs_ReceiveOutputs(const QString& CommandOutputs) {
    m_lastLine.feed(CommandOutputs);
    const std::optional<qint32> position = m_parser.parseChunk(CommandOutputs);
    if (!position)
        return;
    if (CancelRequested)
        emit Cancelled();
    else
        emit Converting(m_parser.DurationSeconds, *position);
}

void AVC::mDosOutputs_CommandOver() {
    const bool failed = !mDosOutputs->exitedNormally() || mDosOutputs->exitCode() != 0;
    if (failed || CancelRequested)
        removePartialFile();
    if (failed && !CancelRequested) {
        // An encoder that failed has written no usable file: that is not a completed conversion.
        QString message = m_lastLine.lastLine();
        if (message.isEmpty())
            message = QLatin1String(EncoderName) + QStringLiteral(" ended with exit status ") +
                      QString::number(mDosOutputs->exitCode());
        emit ErrorEvent(message);
        return;
    }
    if (!CancelRequested) {
        // rename() replaces a file of that name (a job started again overwrites its output) in
        // one step.
        if (std::rename(QFile::encodeName(m_partialFile).constData(),
                        QFile::encodeName(m_destFile).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            removePartialFile();
            emit ErrorEvent(reason);
            return;
        }
        m_partialFile.clear();
    }
    emit Complete();
}
