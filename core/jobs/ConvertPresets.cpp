/*
 * Holds the 23 output formats in one table built on first use, and derives from it the list a host
 * shows: three group headers placed among the labels, 26 entries in all. A host fills its list
 * from presetList or audioPresetLabels and later passes a chosen entry to findPreset, which maps
 * it to the row whose values are loaded into the engine. The index ranges in presetList and the
 * slice in audioPresetLabels depend on the table's row order, so a row that is added or moved must
 * be matched there.
 */
#include "core/jobs/ConvertPresets.h"

#include <algorithm>

namespace {

// Values are written into the encoder command line as they stand: "29.92", "1411" and "12200"
// are what earlier releases wrote, and the DivX codec value deliberately carries the FourCC
// option with it.
std::vector<ConvertPreset> makeTable() {
    // Builds one preset from twelve texts in the struct's field order; an empty text becomes an
    // empty QString, and addOption leaves that option out of the command.
    auto row = [](const char* label, const char* ext, const char* vcodec, const char* size,
                  const char* rate, const char* aspect, const char* vbitrate, const char* format,
                  const char* acodec, const char* abitrate, const char* samples,
                  const char* channels) {
        return ConvertPreset{
            QString::fromUtf8(label),    QString::fromUtf8(ext),     QString::fromUtf8(vcodec),
            QString::fromUtf8(size),     QString::fromUtf8(rate),    QString::fromUtf8(aspect),
            QString::fromUtf8(vbitrate), QString::fromUtf8(format),  QString::fromUtf8(acodec),
            QString::fromUtf8(abitrate), QString::fromUtf8(samples), QString::fromUtf8(channels)};
    };
    // clang-format off
    return {
        row("WMV - Windows Media Video (*.wmv)", ".wmv", "wmv2", "", "29.97", "", "768k", "", "wmav2", "128k", "44100", "2"),
        row("AVI - DivX Video (*.avi)", ".avi", "mpeg4 -vtag divx", "", "29.97", "", "768k", "", "libmp3lame", "128k", "44100", "2"),
        row("AVI - XviD Video (*.avi)", ".avi", "libxvid", "", "29.97", "16:9", "768k", "", "libmp3lame", "128k", "44100", "2"),
        row("MPEG-1 Video (*.mpg)", ".mpg", "mpeg1video", "", "25", "", "768k", "", "mp2", "128k", "44100", "2"),
        row("MPEG-2 Video (*.mpg)", ".mpg", "mpeg2video", "", "25", "", "768k", "", "mp2", "128k", "44100", "2"),
        row("MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "", "29.97", "", "768k", "", "libfaac", "128k", "44100", "2"),
        row("MOV - QuickTime Video (*.mov)", ".mov", "mpeg4", "", "29.92", "", "768k", "", "libfaac", "128k", "44100", "2"),
        row("FLV - Flash Video (*.flv)", ".flv", "flv", "", "25", "", "512k", "", "libmp3lame", "64k", "22050", "2"),
        row("SWF - Shockwave Flash (*.swf)", ".swf", "flv", "", "25", "", "256k", "", "libmp3lame", "64k", "22050", "2"),
        row("iPad MPEG-4 Video 640x480 (*.mp4)", ".mp4", "mpeg4", "640x480", "29.97", "4:3", "1000k", "", "libfaac", "128k", "44100", "2"),
        row("iPod MPEG-4 Video 320x240 (*.mp4)", ".mp4", "mpeg4", "320x240", "29.97", "4:3", "768k", "", "libfaac", "128k", "44100", "2"),
        row("iPod Touch MPEG-4 Video 480x320 (*.mp4)", ".mp4", "mpeg4", "480x320", "29.97", "4:3", "768k", "", "libfaac", "128k", "44100", "2"),
        row("iPhone MPEG-4 Video 480x320 (*.mp4)", ".mp4", "mpeg4", "480x320", "29.97", "4:3", "768k", "", "libfaac", "128k", "44100", "2"),
        row("Mobile Phone 3GP Video (*.3gp)", ".3gp", "h263", "176x144", "15", "", "384k", "", "libamr_nb", "12200", "8000", "1"),
        row("BlackBerry MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "320x240", "15", "", "768k", "", "libfaac", "128k", "44100", "2"),
        row("Gphone MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "320x240", "24", "", "768k", "", "libfaac", "128k", "44100", "2"),
        row("PSP MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "368x208", "29.97", "", "768k", "", "libfaac", "128k", "44100", "2"),
        row("Zune MPEG-4 Video (*.mp4)", ".mp4", "mpeg4", "320x240", "25", "", "768k", "", "libfaac", "128k", "44100", "2"),
        row("Zune WMV Windows Media Video (*.wmv)", ".wmv", "wmv2", "320x240", "25", "", "768k", "", "wmav2", "128k", "44100", "2"),
        row("MP3 - MPEG Layer-3 Audio (*.mp3)", ".mp3", "", "", "", "", "", "mp3", "libmp3lame", "128k", "44100", "2"),
        row("WAV - Waveform Audio (*.wav)", ".wav", "", "", "", "", "", "wav", "pcm_s16le", "1411", "44100", "2"),
        row("AAC - Advanced Audio Coding (*.aac)", ".aac", "", "", "", "", "", "aac", "libfaac", "128k", "48000", "2"),
        row("AC3 - Dolby Digital AC-3 (*.ac3)", ".ac3", "", "", "", "", "", "ac3", "ac3", "128k", "48000", "2"),
    };
    // clang-format on
}

} // namespace

const QStringList& presetList() {
    // Built on the first call and kept for the program's life; C++ initialises a function-local
    // static only once, even when several threads make the first call together.
    static const QStringList list = [] {
        const auto& table = presetTable();
        QStringList entries;
        entries << QStringLiteral("-----------------General Video-------------------");
        // Rows 0 to 8 go under the video header and take list positions 1 to 9.
        for (int i = 0; i < 9; ++i)
            entries << table[static_cast<size_t>(i)].label;
        entries << QStringLiteral("-----------------Portable Devices----------------");
        // Rows 9 to 18 follow the second header and take positions 11 to 20.
        for (int i = 9; i < 19; ++i)
            entries << table[static_cast<size_t>(i)].label;
        entries << QStringLiteral("-----------------General Audio-------------------");
        // Rows 19 to 22 follow the third header and take positions 22 to 25, the group that
        // audioPresetLabels slices.
        for (int i = 19; i < 23; ++i)
            entries << table[static_cast<size_t>(i)].label;
        return entries;
    }();
    return list;
}

QStringList audioPresetLabels() {
    // Ahead of the audio labels are 1 + 9 + 1 + 10 + 1 = 22 entries, so position 22 is the first
    // audio label and the header at 21 is left out.
    return presetList().mid(22, 4);
}

const std::vector<ConvertPreset>& presetTable() {
    // Made once and never changed afterwards, so the pointers that findPreset returns into it stay
    // valid.
    static const std::vector<ConvertPreset> table = makeTable();
    return table;
}

// Linear search by label; the first equal row wins, and a header never matches because no row
// carries a header text.
const ConvertPreset* findPreset(const QString& label) {
    const auto& table = presetTable();
    const auto it = std::find_if(table.begin(), table.end(), [&](const ConvertPreset& preset) {
        return preset.label == label;
    });
    // The pointer is into the static table, so callers keep it without owning it.
    return it == table.end() ? nullptr : &*it;
}
