#include "core/jobs/AVCCTL.h"

#include "core/jobs/AVC.h"
#include "core/settings/Naming.h"

AVCCTL::AVCCTL(QObject* parent) : QObject(parent), cboFormat(presetList()), AVC1(new AVC(this)) {
    connect(AVC1, &AVC::Converting, this, &AVCCTL::AVC1_Converting);
    connect(AVC1, &AVC::Complete, this, &AVCCTL::AVC1_Complete);
    connect(AVC1, &AVC::Cancelled, this, &AVCCTL::AVC1_Cancelled);
    connect(AVC1, &AVC::ErrorEvent, this, &AVCCTL::AVC1_ErrorEvent);
}

AVCCTL::~AVCCTL() = default;

QString AVCCTL::CommandLine() const {
    return AVC1 ? AVC1->CommandLine() : QString();
}

void AVCCTL::ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                        const QString& OutputDirectory, bool IsGetOutPutFile) {
    const bool runMode = !IsGetOutPutFile;
    if (runMode) {
        if (m_isBusy)
            return;
        m_isBusy = true;
    }
    m_sourceFileName = SourceFileName;
    m_outputDirectory = OutputDirectory;
    // Without its separator the output would land beside the folder, under a name that the
    // free-name search never looked at.
    if (!m_outputDirectory.isEmpty() && !m_outputDirectory.endsWith(QLatin1Char('/')))
        m_outputDirectory += QLatin1Char('/');

    const ConvertPreset* preset = findPreset(FormatType);
    // Chosen before the first Progress, from which the host's row names the output: from then on
    // the name is held, before the encoder's run lets other jobs choose theirs.
    if (runMode && preset && TargetFileName.isEmpty())
        chooseOutputName(preset->extension);
    // A stop from inside the Progress below clears the name; the run still ends as usual.
    const QString destFile = m_outputDirectory + TargetFileName;
    QPointer<AVCCTL> self(this);
    if (runMode) {
        emit Progress(0, 1);
        if (!self)
            return;
    }
    if (!preset) {
        // A header or an unknown text: nothing to do, and a run stays busy. Its host hears why
        // the run ended before it began.
        if (runMode)
            emit Status(QStringLiteral("Unknown output format: ") + FormatType);
        return;
    }
    if (runMode) {
        AVC1->setVideoCodec(preset->videoCodec);
        AVC1->setVideoSize(preset->videoSize);
        AVC1->setVideoFrameRate(preset->videoFrameRate);
        AVC1->setVideoAspectRatio(preset->videoAspectRatio);
        AVC1->setVideoBitrate(preset->videoBitrate);
        AVC1->setForceFormat(preset->forceFormat);
        AVC1->setAudioCodec(preset->audioCodec);
        AVC1->setAudioBitrate(preset->audioBitrate);
        AVC1->setAudioSamples(preset->audioSamples);
        AVC1->setAudioChannels(preset->audioChannels);
    }

    if (!runMode) {
        chooseOutputName(preset->extension);
        return;
    }
    AVC1->setSourceFile(m_sourceFileName);
    AVC1->setDestFile(destFile);
    AVC1->ConvertMedia(true);
}

void AVCCTL::chooseOutputName(const QString& extension) {
    const QString fileName =
        m_sourceFileName.mid(m_sourceFileName.lastIndexOf(QLatin1Char('/')) + 1);
    // No file is made for the name: an empty file under it would outlive a conversion that never
    // ran, and a name that a running download will take has no file yet either.
    TargetFileName = GetFreeFileName(m_outputDirectory, NameBeforeDot(fileName), extension, true,
                                     NameHeldElsewhere);
    TargetFile = m_outputDirectory + TargetFileName;
}

void AVCCTL::ConvertFLVStop() {
    m_stopRequested = true;
    if (AVC1)
        AVC1->CancelConvert();
    TargetFile.clear();
    TargetFileName.clear();
}

void AVCCTL::AVC1_Converting(qint32 lDuration, qint32 lProgress) {
    emit Progress(lDuration, lProgress);
}

void AVCCTL::AVC1_Complete() {
    QPointer<AVCCTL> self(this);
    emit Status(m_stopRequested ? QStringLiteral("Cancelled") : QStringLiteral("Done"));
    if (self)
        m_isBusy = false;
}

void AVCCTL::AVC1_Cancelled() {
    emit Status(QStringLiteral("Cancelled"));
}

void AVCCTL::AVC1_ErrorEvent(const QString& ErrorMessage) {
    emit Status(ErrorMessage);
}
