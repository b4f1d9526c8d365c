#pragma once

#include "core/jobs/EncoderCommand.h"
#include "core/jobs/EncoderOutputParser.h"

#include <QObject>
#include <QString>

class CDOSOutputs;

// Converts one media file with the encoder "avformat.dll" of the program folder. The caller sets
// the option properties (write-only), calls ConvertMedia and hears of the outcome through the
// events. ConvertMedia returns once the encoder runs; its progress and outcome are raised later
// from the event loop. Only a run that cannot begin reports its ErrorEvent from inside the call.
//
// One engine serves one conversion: nothing is reset for a second ConvertMedia.
class AVC : public QObject {
    Q_OBJECT

public:
    static constexpr const char* EncoderName = "avformat.dll";

    explicit AVC(QObject* parent = nullptr);
    ~AVC() override;

    // The option properties are write-only. A value is written into the command unchanged; one
    // holding blanks gives several arguments ("mpeg4 -vtag divx" is a codec and a FourCC option).
    void setVideoBitrate(const QString& StrValue) { m_options.VideoBitrate = StrValue; }
    void setVideoFrameRate(const QString& StrValue) { m_options.VideoFrameRate = StrValue; }
    void setVideoSize(const QString& StrValue) { m_options.VideoSize = StrValue; }
    void setVideoCodec(const QString& StrValue) { m_options.VideoCodec = StrValue; }
    void setVideoFourCCTag(const QString& StrValue) { m_options.VideoFourCCTag = StrValue; }
    void setVideoAspectRatio(const QString& StrValue) { m_options.VideoAspectRatio = StrValue; }
    void setVideoBitrateTolerance(const QString& StrValue) {
        m_options.VideoBitrateTolerance = StrValue;
    }
    void setForceFormat(const QString& StrValue) { m_options.ForceFormat = StrValue; }
    void setTargetFormat(const QString& StrValue) { m_options.TargetFormat = StrValue; }
    void setRateControlBuffer(const QString& StrValue) { m_options.RateControlBuffer = StrValue; }
    void setGroupOfPictureSize(const QString& StrValue) { m_options.GroupOfPictureSize = StrValue; }
    void setVideoQuantiserScale(const QString& StrValue) {
        m_options.VideoQuantiserScale = StrValue;
    }
    void setMaxVideoBitrate(const QString& StrValue) { m_options.MaxVideoBitrate = StrValue; }
    void setDeInterlace(bool StrValue) { m_options.DeInterlace = StrValue; }
    void setSameQuality(bool StrValue) { m_options.SameQuality = StrValue; }
    void setAudioCodec(const QString& StrValue) { m_options.AudioCodec = StrValue; }
    void setAudioFourCCTag(const QString& StrValue) { m_options.AudioFourCCTag = StrValue; }
    void setAudioBitrate(const QString& StrValue) { m_options.AudioBitrate = StrValue; }
    void setAudioSamples(const QString& StrValue) { m_options.AudioSamples = StrValue; }
    void setAudioChannels(const QString& StrValue) { m_options.AudioChannels = StrValue; }
    void setSourceFile(const QString& StrValue) { m_sourceFile = StrValue; }
    void setDestFile(const QString& StrValue) { m_destFile = StrValue; }

    // Starts the encoder; OverWrite lets it replace an existing output file.
    void ConvertMedia(bool OverWrite);
    // Stops this engine's encoder; conversions of other engines go on.
    void CancelConvert();

    // Where the encoder writes before its result takes the destination's name: a hidden file
    // beside the destination that keeps its extension, from which the encoder picks the format.
    static QString partialFileName(const QString& destFile);

    // The command of the last ConvertMedia as the user reads it (empty before). The encoder itself
    // is started with one argument per value, so quotes or blanks in a name cannot add options.
    QString CommandLine() const { return m_commandLine; }

signals:
    // Seconds: the total (0 while unknown) and the position reached.
    void Converting(qint32 lDuration, qint32 lProgress);
    // The encoder has ended after a successful run (its output now under the destination's name)
    // or a cancel.
    void Complete();
    void Cancelled();
    // A precondition failed, or the encoder failed without being cancelled (its last error line).
    void ErrorEvent(const QString& ErrorMessage);

private:
    void mDosOutputs_ReceiveOutputs(const QString& CommandOutputs);
    void mDosOutputs_CommandOver();
    void removePartialFile();

    CDOSOutputs* mDosOutputs; // owned; it owns the encoder process
    EncoderOptions m_options;
    QString m_sourceFile;
    QString m_destFile;
    // The encoder's output while it runs; empty when there is none to clean up.
    QString m_partialFile;
    QString AppFolder;
    QString m_commandLine;
    EncoderOutputParser m_parser;
    LastLineTracker m_lastLine;
    bool CancelRequested = false;
};
