/*
 * Turns EncoderOptions into the encoder's option text, into the argument list split from that
 * text, and into a quoted command line used only for display.
 */
#include "core/jobs/EncoderCommand.h"

namespace {

// An empty value leaves the option out; otherwise the option, a blank, the value and a trailing
// blank are written.
void addOption(QString& out, const char* option, const QString& value) {
    if (value.isEmpty())
        return;
    out += QLatin1String(option);
    out += QLatin1Char(' ');
    out += value;
    out += QLatin1Char(' ');
}

void addFlag(QString& out, const char* option, bool on) {
    if (!on)
        return;
    out += QLatin1String(option);
    out += QLatin1Char(' ');
}

} // namespace

// With overWrite set, VideoCodec "mpeg4 -vtag divx" and AudioBitrate "128k", the result is "-y
// -vcodec mpeg4 -vtag divx -ab 128k " with its trailing blank.
QString encoderOptionString(const EncoderOptions& o, bool overWrite) {
    QString out;
    addFlag(out, "-y", overWrite);
    addOption(out, "-b", o.VideoBitrate);
    addOption(out, "-r", o.VideoFrameRate);
    addOption(out, "-s", o.VideoSize);
    addOption(out, "-vcodec", o.VideoCodec);
    addOption(out, "-vtag", o.VideoFourCCTag);
    addOption(out, "-aspect", o.VideoAspectRatio);
    addOption(out, "-bt", o.VideoBitrateTolerance);
    addOption(out, "-f", o.ForceFormat);
    addOption(out, "-target", o.TargetFormat);
    addOption(out, "-bufsize", o.RateControlBuffer);
    addOption(out, "-g", o.GroupOfPictureSize);
    addOption(out, "-qscale", o.VideoQuantiserScale);
    addOption(out, "-maxrate", o.MaxVideoBitrate);
    addFlag(out, "-deinterlace", o.DeInterlace);
    addFlag(out, "-sameq", o.SameQuality);
    addOption(out, "-acodec", o.AudioCodec);
    addOption(out, "-atag", o.AudioFourCCTag);
    addOption(out, "-ab", o.AudioBitrate);
    addOption(out, "-ar", o.AudioSamples);
    addOption(out, "-ac", o.AudioChannels);
    return out;
}

// The example text above becomes seven arguments, because the codec value splits into "mpeg4",
// "-vtag" and "divx".
QStringList encoderOptionArguments(const EncoderOptions& options, bool overWrite) {
    // Split exactly where a command line would: at blanks, runs of blanks counting as one.
    return encoderOptionString(options, overWrite).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString encoderCommandLineText(const QString& encoderPath, const QString& sourceFile,
                               const QString& optionString, const QString& destFile) {
    // No blank goes before the destination's quote, because the option text already ends with one;
    // with no options, the blank after the quoted source separates the source from the
    // destination.
    return encoderPath + QStringLiteral(" -i \"") + sourceFile + QStringLiteral("\" ") +
           optionString + QLatin1Char('"') + destFile + QLatin1Char('"');
}
