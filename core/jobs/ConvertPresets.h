#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One output format: the file extension and the values loaded into the engine's option
// properties. An empty value is an option the format leaves unset.
struct ConvertPreset {
    QString label;
    QString extension; // with its leading "."
    QString videoCodec;
    QString videoSize;
    QString videoFrameRate;
    QString videoAspectRatio;
    QString videoBitrate;
    QString forceFormat;
    QString audioCodec;
    QString audioBitrate;
    QString audioSamples;
    QString audioChannels;
};

// The 26 entries of the format list in display order, group headers included.
const QStringList& presetList();

// The four audio formats, without their header.
QStringList audioPresetLabels();

// The 23 formats, in list order.
const std::vector<ConvertPreset>& presetTable();

// The format of a label, compared exactly and with letter case; null for a header or any other
// text.
const ConvertPreset* findPreset(const QString& label);
