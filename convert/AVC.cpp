#include "convert/AVC.h"

#include "download/CDOSOutputs.h"
#include "startup/AppPath.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

AVC::AVC(QObject* parent) : QObject(parent), mDosOutputs(new CDOSOutputs(this)) {
    connect(mDosOutputs, &CDOSOutputs::ReceiveOutputs, this, &AVC::mDosOutputs_ReceiveOutputs);
    connect(mDosOutputs, &CDOSOutputs::CommandOver, this, &AVC::mDosOutputs_CommandOver);
}

AVC::~AVC() = default;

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
    {
        // Creates the output file when it is missing, so that the name is taken; an existing
        // file is left as it is.
        QFile dest(m_destFile);
        if (dest.open(QIODevice::ReadWrite))
            dest.close();
    }
    const QString encoder = AppFolder + QLatin1String(EncoderName);
    m_commandLine = encoderCommandLineText(encoder, m_sourceFile, optionString, m_destFile);

    if (!QFileInfo(encoder).isFile()) {
        emit ErrorEvent(QStringLiteral("Unable to locate ") + QLatin1String(EncoderName));
        return;
    }

    QStringList arguments{QStringLiteral("-i"), m_sourceFile};
    arguments += encoderOptionArguments(m_options, OverWrite);
    arguments += m_destFile;
    mDosOutputs->setCommand(encoder, arguments, m_commandLine);
    m_commandOver = false;
    QPointer<AVC> self(this);
    mDosOutputs->ExecuteCommand(QString());
    // A runner that could not start the encoder returns without any event; its conversion must
    // still end, with the reason.
    if (self && !m_commandOver)
        emit ErrorEvent(QStringLiteral("The encoder ") + QLatin1String(EncoderName) +
                        QStringLiteral(" could not be started."));
}

void AVC::CancelConvert() {
    CancelRequested = true;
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
    m_commandOver = true;
    const bool failed = !mDosOutputs->exitedNormally() || mDosOutputs->exitCode() != 0;
    if (failed && !CancelRequested) {
        // An encoder that failed has written no usable file: that is not a completed conversion.
        QString message = m_lastLine.lastLine();
        if (message.isEmpty())
            message = QLatin1String(EncoderName) + QStringLiteral(" ended with exit status ") +
                      QString::number(mDosOutputs->exitCode());
        emit ErrorEvent(message);
        return;
    }
    emit Complete();
}
