#pragma once

#include "core/jobs/ConvertPresets.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AVC;

// The conversion control a job window embeds: it offers the output formats, chooses a free
// output name, loads the engine with a format's values and runs it, and passes progress and the
// outcome on as Progress and Status. A control runs at most one conversion in its life.
class AVCCTL : public QObject {
    Q_OBJECT

public:
    explicit AVCCTL(QObject* parent = nullptr);
    ~AVCCTL() override;

    // Fills a host's format list (anything with clear() and addItem(QString), such as a combo
    // box): the four audio formats when IsAudio, else all 26 entries with their headers.
    template <typename List> void InitialParam(List* AllConvertType, bool IsAudio) {
        AllConvertType->clear();
        for (const QString& entry : IsAudio ? audioPresetLabels() : cboFormat)
            AllConvertType->addItem(entry);
    }

    // Name mode (IsGetOutPutFile true) only chooses a free output name in OutputDirectory; no
    // file is made for it, so the host keeps it taken (its job row names it). Run mode converts,
    // reusing TargetFileName when it is set, else choosing one before its first Progress; it
    // returns once the encoder runs, and the encoder's Progress and the final Status follow from
    // the event loop. A run that cannot begin (a format it does not know, no encoder) has its
    // Status before the call returns. OutputDirectory ends with "/".
    void ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                    const QString& OutputDirectory, bool IsGetOutPutFile = false);
    // Stops the conversion; the final Status is "Cancelled".
    void ConvertFLVStop();

    bool IsBusy() const { return m_isBusy; }
    // The encoder's command of the last run as the user reads it; empty before a run.
    QString CommandLine() const;
    bool StopRequested() const { return m_stopRequested; }

    // The output file: its name, and the folder followed by it. Hosts may set both before a run
    // to resume with an existing name.
    QString TargetFileName;
    QString TargetFile;
    // Names that count as taken although no file is there yet: what other jobs will write.
    std::function<bool(const QString& path)> NameHeldElsewhere;

    // The hidden list of formats.
    const QStringList cboFormat;

signals:
    // Seconds: the total (0 when the encoder reported none) and the position reached.
    void Progress(qint32 GrossTime, qint32 CurrentTime);
    // "Done", "Cancelled", or the engine's error message (for a run of a format it does not know:
    // "Unknown output format: " and the format's text).
    void Status(const QString& StatusText);

private:
    void chooseOutputName(const QString& extension);
    void AVC1_Converting(qint32 lDuration, qint32 lProgress);
    void AVC1_Complete();
    void AVC1_Cancelled();
    void AVC1_ErrorEvent(const QString& ErrorMessage);

    QPointer<AVC> AVC1;
    QString m_sourceFileName;
    QString m_outputDirectory;
    bool m_isBusy = false;
    bool m_stopRequested = false;
};
