#pragma once

#include <QString>
#include <QStringList>

// The encoder's output options, one field per option property of the engine. Empty text and
// false mean "not written".
struct EncoderOptions {
    QString VideoBitrate;
    QString VideoFrameRate;
    QString VideoSize;
    QString VideoCodec;
    QString VideoFourCCTag;
    QString VideoAspectRatio;
    QString VideoBitrateTolerance;
    QString ForceFormat;
    QString TargetFormat;
    QString RateControlBuffer;
    QString GroupOfPictureSize;
    QString VideoQuantiserScale;
    QString MaxVideoBitrate;
    bool DeInterlace = false;
    bool SameQuality = false;
    QString AudioCodec;
    QString AudioFourCCTag;
    QString AudioBitrate;
    QString AudioSamples;
    QString AudioChannels;
};

// The options in their fixed order, "-y" first when overWrite, each followed by one blank.
// Values are written unquoted, so a value holding blanks stands for several arguments.
QString encoderOptionString(const EncoderOptions& options, bool overWrite);

// The same options as the separate arguments the encoder receives.
QStringList encoderOptionArguments(const EncoderOptions& options, bool overWrite);

// The command as shown to the user: encoder, "-i", quoted source, options, quoted destination.
// For display only; the encoder is started with an argument vector, never from this text.
QString encoderCommandLineText(const QString& encoderPath, const QString& sourceFile,
                               const QString& optionString, const QString& destFile);
