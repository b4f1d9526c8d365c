// The pieces of conversion that need no process: the format table, the option string and
// command text the engine writes, the reading of the encoder's output, and the adapter's
// translation to today's ffmpeg.

#include "core/jobs/AVC.h"
#include "core/jobs/AVCCTL.h"
#include "core/jobs/ConvertPresets.h"
#include "core/jobs/EncoderCommand.h"
#include "core/jobs/EncoderOutputParser.h"
#include "core/settings/AppPath.h"
#include "platform/encoder/EncoderArguments.h"
#include "tests/fixtures/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

// The list holds 26 entries with section headers at 0, 10 and 21. That leaves 9 general video
// formats (1 to 9), 10 device formats (11 to 20) and 4 audio formats (22 to 25), which makes the
// 23 rows of the preset table. Every header is 49 characters, starts with 17 dashes and has no
// preset, so a caller can tell a header from a format by looking it up.
TEST(PresetList, EntriesHeadersAndAudioLabels) {
    const QStringList& list = presetList();
    ASSERT_EQ(list.size(), 26);
    for (int header : {0, 10, 21}) {
        EXPECT_EQ(list[header].size(), 49) << header;
        EXPECT_TRUE(list[header].startsWith(QString(17, QLatin1Char('-')))) << header;
        EXPECT_EQ(findPreset(list[header]), nullptr) << header;
    }
    EXPECT_EQ(list[0], QStringLiteral("-----------------General Video-------------------"));
    EXPECT_EQ(list[10], QStringLiteral("-----------------Portable Devices----------------"));
    EXPECT_EQ(list[21], QStringLiteral("-----------------General Audio-------------------"));
    EXPECT_EQ(list[6], QStringLiteral("MPEG-4 Video (*.mp4)"));
    EXPECT_EQ(list[15], QStringLiteral("Mobile Phone 3GP Video (*.3gp)"));
    EXPECT_EQ(list[25], QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)"));
    EXPECT_EQ(audioPresetLabels(), list.mid(22, 4));
    EXPECT_EQ(presetTable().size(), 23u); // 26 entries less 3 headers
    // Looked up exactly, letter case included.
    EXPECT_EQ(findPreset(QStringLiteral("mpeg-4 Video (*.mp4)")), nullptr);
    // A trailing blank or an empty label finds nothing either, so a label must be passed exactly
    // as the list shows it.
    EXPECT_EQ(findPreset(QStringLiteral("MPEG-4 Video (*.mp4) ")), nullptr);
    EXPECT_EQ(findPreset(QString()), nullptr);
}

// Stands for a host's format list: only clear() and addItem() are used.
struct FormatList {
    void clear() { items.clear(); }
    void addItem(const QString& item) { items << item; }
    // The list starts with one left-over item, so the test shows that InitialParam clears the host
    // list before adding. Without the clear, each expected list would have this extra first item.
    QStringList items{QStringLiteral("left over")};
};

// A new control already holds the full list in cboFormat. InitialParam fills any object that has
// clear() and addItem(): with the flag true it adds only the four audio labels, and with it false
// it adds the whole list, headers included.
TEST(PresetList, FillsHostLists) {
    AVCCTL ctl;
    EXPECT_EQ(ctl.cboFormat, presetList());
    FormatList audio;
    ctl.InitialParam(&audio, true);
    EXPECT_EQ(audio.items, presetList().mid(22, 4));
    FormatList all;
    ctl.InitialParam(&all, false);
    EXPECT_EQ(all.items, presetList());
}

// Every format's option string as the engine writes it (each ends with one blank).
TEST(PresetOptions, OptionStringOfEveryFormat) {
    // Each case ties a label to the extension its preset gives and to the exact option string. The
    // string starts with "-y" and ends with one blank, which separates it from the quoted target
    // in the command.
    const struct {
        const char* label;
        const char* ext;
        const char* options;
    } cases[] = {
        {"WMV - Windows Media Video (*.wmv)", ".wmv",
         "-y -b 768k -r 29.97 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 "},
        {"AVI - DivX Video (*.avi)", ".avi",
         "-y -b 768k -r 29.97 -vcodec mpeg4 -vtag divx -acodec libmp3lame -ab 128k -ar 44100 -ac "
         "2 "},
        {"AVI - XviD Video (*.avi)", ".avi",
         "-y -b 768k -r 29.97 -vcodec libxvid -aspect 16:9 -acodec libmp3lame -ab 128k -ar 44100 "
         "-ac 2 "},
        {"MPEG-1 Video (*.mpg)", ".mpg",
         "-y -b 768k -r 25 -vcodec mpeg1video -acodec mp2 -ab 128k -ar 44100 -ac 2 "},
        {"MPEG-2 Video (*.mpg)", ".mpg",
         "-y -b 768k -r 25 -vcodec mpeg2video -acodec mp2 -ab 128k -ar 44100 -ac 2 "},
        {"MPEG-4 Video (*.mp4)", ".mp4",
         "-y -b 768k -r 29.97 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 "},
        {"MOV - QuickTime Video (*.mov)", ".mov",
         "-y -b 768k -r 29.92 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 "},
        {"FLV - Flash Video (*.flv)", ".flv",
         "-y -b 512k -r 25 -vcodec flv -acodec libmp3lame -ab 64k -ar 22050 -ac 2 "},
        {"SWF - Shockwave Flash (*.swf)", ".swf",
         "-y -b 256k -r 25 -vcodec flv -acodec libmp3lame -ab 64k -ar 22050 -ac 2 "},
        {"iPad MPEG-4 Video 640x480 (*.mp4)", ".mp4",
         "-y -b 1000k -r 29.97 -s 640x480 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar "
         "44100 -ac 2 "},
        {"iPod MPEG-4 Video 320x240 (*.mp4)", ".mp4",
         "-y -b 768k -r 29.97 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar "
         "44100 -ac 2 "},
        {"iPod Touch MPEG-4 Video 480x320 (*.mp4)", ".mp4",
         "-y -b 768k -r 29.97 -s 480x320 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar "
         "44100 -ac 2 "},
        {"iPhone MPEG-4 Video 480x320 (*.mp4)", ".mp4",
         "-y -b 768k -r 29.97 -s 480x320 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab 128k -ar "
         "44100 -ac 2 "},
        {"Mobile Phone 3GP Video (*.3gp)", ".3gp",
         "-y -b 384k -r 15 -s 176x144 -vcodec h263 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1 "},
        {"BlackBerry MPEG-4 Video (*.mp4)", ".mp4",
         "-y -b 768k -r 15 -s 320x240 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 "},
        {"Gphone MPEG-4 Video (*.mp4)", ".mp4",
         "-y -b 768k -r 24 -s 320x240 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 "},
        {"PSP MPEG-4 Video (*.mp4)", ".mp4",
         "-y -b 768k -r 29.97 -s 368x208 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 "},
        {"Zune MPEG-4 Video (*.mp4)", ".mp4",
         "-y -b 768k -r 25 -s 320x240 -vcodec mpeg4 -acodec libfaac -ab 128k -ar 44100 -ac 2 "},
        {"Zune WMV Windows Media Video (*.wmv)", ".wmv",
         "-y -b 768k -r 25 -s 320x240 -vcodec wmv2 -acodec wmav2 -ab 128k -ar 44100 -ac 2 "},
        {"MP3 - MPEG Layer-3 Audio (*.mp3)", ".mp3",
         "-y -f mp3 -acodec libmp3lame -ab 128k -ar 44100 -ac 2 "},
        {"WAV - Waveform Audio (*.wav)", ".wav",
         "-y -f wav -acodec pcm_s16le -ab 1411 -ar 44100 -ac 2 "},
        {"AAC - Advanced Audio Coding (*.aac)", ".aac",
         "-y -f aac -acodec libfaac -ab 128k -ar 48000 -ac 2 "},
        {"AC3 - Dolby Digital AC-3 (*.ac3)", ".ac3",
         "-y -f ac3 -acodec ac3 -ab 128k -ar 48000 -ac 2 "},
    };
    // The case count must equal the table size, so a format added to the table without a case here
    // fails at once.
    ASSERT_EQ(std::size(cases), presetTable().size());
    // The control runs the engine from a program folder without the encoder: the command is
    // built as for a real run, and only the start fails.
    TempDir program;
    TempDir out;
    // The engine looks for avformat.dll under the app path. Pointing that path at an empty
    // temporary folder makes every start fail with the same status message, while the command text
    // is still built.
    setAppPath(program.folder());
    // The source file is never created here; the run stops before the encoder could read it.
    const QString source = out.file(QStringLiteral("clip.flv"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ConvertPreset* preset = findPreset(QString::fromUtf8(c.label));
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->extension, QString::fromUtf8(c.ext));
        // Each format gets a fresh control, so the status messages and TargetFile of one format do
        // not carry into the next.
        AVCCTL control;
        QStringList status;
        QObject::connect(&control, &AVCCTL::Status, [&](const QString& s) { status << s; });
        control.ConvertFLV(QString::fromUtf8(c.label), source, out.folder());
        EXPECT_EQ(status, QStringList{QStringLiteral("Unable to locate avformat.dll")});
        // The expected text is the program folder joined to the encoder name, then -i with the
        // quoted source, then the option string, then the quoted target. The target is the
        // partial-file name derived from TargetFile, not TargetFile itself.
        EXPECT_EQ(control.CommandLine(),
                  program.folder() + QStringLiteral("avformat.dll -i \"") + source +
                      QStringLiteral("\" ") + QString::fromUtf8(c.options) + QLatin1Char('"') +
                      AVC::partialFileName(control.TargetFile) + QLatin1Char('"'));
    }
    // Clearing the app path lets later tests in the same process start with no program folder set.
    setAppPath(QString());
}

// Giving each field its own number makes the order visible. Video options come first, then the two
// switches, then audio options, and each option is followed by one blank.
TEST(EncoderCommand, OrderFlagsAndArguments) {
    EncoderOptions all;
    all.VideoBitrate = QStringLiteral("1");
    all.VideoFrameRate = QStringLiteral("2");
    all.VideoSize = QStringLiteral("3");
    all.VideoCodec = QStringLiteral("4");
    all.VideoFourCCTag = QStringLiteral("5");
    all.VideoAspectRatio = QStringLiteral("6");
    all.VideoBitrateTolerance = QStringLiteral("7");
    all.ForceFormat = QStringLiteral("8");
    all.TargetFormat = QStringLiteral("9");
    all.RateControlBuffer = QStringLiteral("10");
    all.GroupOfPictureSize = QStringLiteral("11");
    all.VideoQuantiserScale = QStringLiteral("12");
    all.MaxVideoBitrate = QStringLiteral("13");
    all.DeInterlace = true;
    all.SameQuality = true;
    all.AudioCodec = QStringLiteral("14");
    all.AudioFourCCTag = QStringLiteral("15");
    all.AudioBitrate = QStringLiteral("16");
    all.AudioSamples = QStringLiteral("17");
    all.AudioChannels = QStringLiteral("18");
    EXPECT_EQ(encoderOptionString(all, false),
              QStringLiteral("-b 1 -r 2 -s 3 -vcodec 4 -vtag 5 -aspect 6 -bt 7 -f 8 -target 9 "
                             "-bufsize 10 -g 11 -qscale 12 -maxrate 13 -deinterlace -sameq "
                             "-acodec 14 -atag 15 -ab 16 -ar 17 -ac 18 "));
    // Options with no field set give an empty string. With the overwrite flag true, the string is
    // only "-y ".
    EXPECT_EQ(encoderOptionString(EncoderOptions{}, false), QString());
    EXPECT_EQ(encoderOptionString(EncoderOptions{}, true), QStringLiteral("-y "));

    // A value holding blanks, as the DivX format's codec does, gives several arguments.
    EncoderOptions divx;
    divx.VideoBitrate = QStringLiteral("768k");
    divx.VideoFrameRate = QStringLiteral("29.97");
    divx.VideoCodec = QStringLiteral("mpeg4 -vtag divx");
    divx.AudioCodec = QStringLiteral("libmp3lame");
    // encoderOptionArguments splits the text on blanks. "mpeg4 -vtag divx" therefore becomes three
    // arguments, and the trailing blank of the string leaves no empty argument behind.
    const QStringList arguments = encoderOptionArguments(divx, true);
    EXPECT_EQ(
        arguments.mid(0, 9),
        (QStringList{QStringLiteral("-y"), QStringLiteral("-b"), QStringLiteral("768k"),
                     QStringLiteral("-r"), QStringLiteral("29.97"), QStringLiteral("-vcodec"),
                     QStringLiteral("mpeg4"), QStringLiteral("-vtag"), QStringLiteral("divx")}));
    EXPECT_FALSE(arguments.contains(QString()));
}

TEST(EncoderCommand, DisplayText) {
    EncoderOptions o;
    o.VideoBitrate = QStringLiteral("768k");
    o.VideoFrameRate = QStringLiteral("29.97");
    o.VideoSize = QStringLiteral("320x240");
    o.VideoCodec = QStringLiteral("mpeg4");
    o.VideoAspectRatio = QStringLiteral("4:3");
    o.AudioCodec = QStringLiteral("libfaac");
    o.AudioBitrate = QStringLiteral("128k");
    o.AudioSamples = QStringLiteral("44100");
    o.AudioChannels = QStringLiteral("2");
    // This option string is what a device preset with a frame size and aspect ratio would produce.
    const QString options = encoderOptionString(o, true);
    EXPECT_EQ(options, QStringLiteral("-y -b 768k -r 29.97 -s 320x240 -vcodec mpeg4 -aspect 4:3 "
                                      "-acodec libfaac -ab 128k -ar 44100 -ac 2 "));
    // Only the input and output paths are quoted. The option string, with its trailing blank, sits
    // right before the quoted target, so single blanks separate every part.
    EXPECT_EQ(encoderCommandLineText(QStringLiteral("/opt/Program/avformat.dll"),
                                     QStringLiteral("/home/u/Video/clip.flv"), options,
                                     QStringLiteral("/home/u/Video/clip(1).mp4")),
              QStringLiteral("/opt/Program/avformat.dll -i \"/home/u/Video/clip.flv\" -y -b 768k "
                             "-r 29.97 -s 320x240 -vcodec mpeg4 -aspect 4:3 -acodec libfaac -ab "
                             "128k -ar 44100 -ac 2 \"/home/u/Video/clip(1).mp4\""));
}

// readLeadingNumber reads digits and the first dot from the start of the text and skips blanks, so
// "1 2.5" reads as 12.5. It stops at a second dot or at any other character, so "1.2.3" reads as
// 1.2. Text starting with a letter, with "N/A" or with a minus sign reads 0, as does empty text.
TEST(EncoderOutput, NumbersAndRounding) {
    const struct {
        const char* text;
        double number;
    } numbers[] = {{"12.34 bi", 12.34}, {"N/A, sta", 0}, {" 3.5", 3.5}, {"1 2.5", 12.5},
                   {"1.2.3", 1.2},      {"", 0},         {"-0.02", 0},  {"7x", 7}};
    for (const auto& n : numbers)
        EXPECT_DOUBLE_EQ(readLeadingNumber(QString::fromUtf8(n.text)), n.number) << n.text;

    // A tie goes to the even neighbour: 12.5 gives 12 and 13.5 gives 14. The value 0.52 is above
    // the half and gives 1, while 0.5 is a tie and gives 0.
    EXPECT_EQ(roundHalfEven(12.5), 12);
    EXPECT_EQ(roundHalfEven(13.5), 14);
    EXPECT_EQ(roundHalfEven(0.52), 1);
    EXPECT_EQ(roundHalfEven(0.5), 0);
    // Only hh:mm:ss text counts: 00:03:25 is 3 × 60 + 25 = 205. Text with two parts, or "N/A",
    // gives 0.
    EXPECT_EQ(TimeTextToSeconds(QStringLiteral("00:03:25")), 205);
    EXPECT_EQ(TimeTextToSeconds(QStringLiteral("01:00:00")), 3600);
    EXPECT_EQ(TimeTextToSeconds(QStringLiteral("00:03")), 0);
    EXPECT_EQ(TimeTextToSeconds(QStringLiteral("N/A, sta")), 0);
}

TEST(EncoderOutput, ChunksOneByOne) {
    // The parser keeps its duration state between calls, so one object is fed every chunk of a run
    // in order.
    EncoderOutputParser p;
    // NULs are dropped before anything is looked for.
    static const char withNul[] = "  Dura\0tion: 00:03:25.43, start: 0.000";
    // The NUL sits inside "Duration", so the word is found only because NULs are removed first.
    // The chunk holds no time=, so no position is returned. The duration text keeps hh:mm:ss and
    // drops the fraction.
    EXPECT_EQ(p.parseChunk(QString::fromLatin1(withNul, sizeof withNul - 1)), std::nullopt);
    EXPECT_TRUE(p.DurationFound);
    EXPECT_EQ(p.DurationText, QStringLiteral("00:03:25"));
    EXPECT_EQ(p.DurationSeconds, 205);

    // Each chunk yields its first time= value rounded half to even. A value that reads 0, such as
    // 0.00, N/A or nothing, yields no position, and so does a chunk without time=.
    const struct {
        const char* chunk;
        std::optional<qint32> position;
    } positions[] = {
        {"frame=1 time=0.00 bitrate=N/A", std::nullopt},
        {"frame=2 time=0.52 bitrate=1", 1},
        {"time=12.5 bitrate", 12},
        {"time=13.5 bitrate", 14},
        {"time=3.00 bitrate=1 \r frame=9 time=7.00 bitrate=2", 3}, // only the first counts
        {"time=N/A bitrate=N/A", std::nullopt},
        {"no position here", std::nullopt},
        {"time=", std::nullopt},
    };
    for (const auto& c : positions)
        EXPECT_EQ(p.parseChunk(QString::fromUtf8(c.chunk)), c.position) << c.chunk;
    // A later duration is not looked for again.
    p.parseChunk(QStringLiteral("Duration: 01:00:00.00"));
    EXPECT_EQ(p.DurationSeconds, 205);
}

TEST(EncoderOutput, DurationSplitBetweenChunks) {
    // Split inside the word: looked for again in the next chunk.
    EncoderOutputParser word;
    // A chunk ending in the middle of the word leaves DurationFound false, so the next chunk is
    // searched again.
    word.parseChunk(QStringLiteral("  Durat"));
    EXPECT_FALSE(word.DurationFound);
    // The search does not join chunks. The leftover "ion: 00:00:09.00" is not matched, and the
    // first full "Duration:" in this chunk gives 5.
    word.parseChunk(QStringLiteral("ion: 00:00:09.00  Duration: 00:00:05.00, start"));
    EXPECT_TRUE(word.DurationFound);
    EXPECT_EQ(word.DurationSeconds, 5);

    // Split inside the value: it reads as 0 and is not looked for again.
    EncoderOutputParser value;
    // Once the word is found, the cut value is read as it stands. "00:0" is not hh:mm:ss, so it
    // gives 0 seconds, and the duration is not looked for again.
    value.parseChunk(QStringLiteral("  Duration: 00:0"));
    EXPECT_TRUE(value.DurationFound);
    EXPECT_EQ(value.DurationSeconds, 0);
    value.parseChunk(QStringLiteral("Duration: 00:00:05.00"));
    EXPECT_EQ(value.DurationSeconds, 0);
    // Positions are still read while the duration stays 0.
    EXPECT_EQ(value.parseChunk(QStringLiteral("time=2.00 ")), 2);
}

TEST(EncoderOutput, LastLineSkipsProgress) {
    // The tracker joins a line that spans several feeds. A piece ending in a carriage return,
    // which is a progress line, does not replace the last line.
    LastLineTracker t;
    t.feed(QStringLiteral("Input #0, flv\nclip.flv: Invalid data found"));
    t.feed(QStringLiteral(" when processing input\n"));
    EXPECT_EQ(t.lastLine(), QStringLiteral("clip.flv: Invalid data found when processing input"));
    t.feed(QStringLiteral("frame=1 time=1.00 bitrate=2\r"));
    EXPECT_EQ(t.lastLine(), QStringLiteral("clip.flv: Invalid data found when processing input"));
    // Text without a line end already counts as the last line, so a message cut off when the
    // process ends is still reported.
    t.feed(QStringLiteral("avformat.dll: ffmpeg not found"));
    EXPECT_EQ(t.lastLine(), QStringLiteral("avformat.dll: ffmpeg not found"));
}

// These two HasEncoder predicates stand for an encoder that has every optional encoder and one
// that has none.
bool allEncoders(std::string_view) {
    return true;
}
bool noOptionalEncoders(std::string_view) {
    return false;
}

// translateArguments puts -nostdin first and moves -y before -i. It renames old flags (-b to -b:v,
// -vcodec to -c:v, -vtag to -tag:v, -acodec to -c:a, -ab to -b:a, -qscale to -q:v) and rewrites -f
// aac as adts and -deinterlace as -vf yadif. It drops -sameq. libfaac always becomes aac.
// libamr_nb becomes libopencore_amrnb when that encoder exists and aac otherwise, and libxvid
// falls back to mpeg4 when it is missing.
TEST(EncoderAdapter, TranslatesOldOptions) {
    using Args = std::vector<std::string>;
    const struct {
        Args in;
        encoder::HasEncoder has;
        Args out;
    } cases[] = {
        {{"-i", "/v/a b.flv", "-y", "-b", "768k", "-r", "29.97", "-vcodec", "mpeg4", "-vtag",
          "divx", "-acodec", "libfaac", "-ab", "128k", "/v/o.avi"},
         allEncoders,
         {"-nostdin", "-y", "-i", "/v/a b.flv", "-b:v", "768k", "-r", "29.97", "-c:v", "mpeg4",
          "-tag:v", "divx", "-c:a", "aac", "-b:a", "128k", "/v/o.avi"}},
        {{"-i", "/v/a.flv", "-y", "-vcodec", "libxvid", "-acodec", "libamr_nb", "/v/o.3gp"},
         allEncoders,
         {"-nostdin", "-y", "-i", "/v/a.flv", "-c:v", "libxvid", "-c:a", "libopencore_amrnb",
          "/v/o.3gp"}},
        {{"-i", "/v/a.flv", "-vcodec", "libxvid", "-acodec", "libamr_nb", "/v/o.3gp"},
         noOptionalEncoders,
         {"-nostdin", "-i", "/v/a.flv", "-c:v", "mpeg4", "-c:a", "aac", "/v/o.3gp"}},
        {{"-i", "/v/a.flv", "-f", "aac", "-deinterlace", "-sameq", "-qscale", "3", "/v/o.aac"},
         allEncoders,
         {"-nostdin", "-i", "/v/a.flv", "-f", "adts", "-vf", "yadif", "-q:v", "3", "/v/o.aac"}},
        // Relative names stay names, whatever they start with.
        {{"-i", "-x.flv", "-y", "rtmp:o.mp4"},
         allEncoders,
         {"-nostdin", "-y", "-i", "./-x.flv", "./rtmp:o.mp4"}},
    };
    for (const auto& c : cases) {
        const encoder::Translation t = encoder::translateArguments(c.in, c.has);
        EXPECT_EQ(t.error, "");
        EXPECT_EQ(t.ffmpegArguments, c.out) << c.in.front() << " ... " << c.in.back();
    }

    // Each bad input must give an error and no arguments. The inputs are: no arguments; no output;
    // -vf, which is not an old flag; -b taking the only remaining name as its value; no -i; an
    // empty input; an empty output; and two names left over.
    const Args bad[] = {
        {},
        {"-i", "/a"},
        {"-i", "/a", "-vf", "x", "/o"},
        {"-i", "/a", "-b", "/o"},
        {"-y", "/a", "/o"},
        {"-i", "", "/o"},
        {"-i", "/a", ""},
        {"-i", "/a", "/extra", "/o"},
    };
    for (const auto& in : bad) {
        const encoder::Translation t = encoder::translateArguments(in, allEncoders);
        EXPECT_NE(t.error, "") << in.size();
        EXPECT_TRUE(t.ffmpegArguments.empty());
    }
}

TEST(EncoderAdapter, PositionsInSeconds) {
    // Only time= values are rewritten into seconds with their two-digit fraction: 00:01:02.50
    // becomes 62.50 and 01:00:00.00 becomes 3600.00. A minus sign is kept, N/A is left alone, and
    // Duration lines pass unchanged.
    EXPECT_EQ(encoder::rewriteTimes("size= 1kB time=00:01:02.50 bitrate= 1k\r"),
              "size= 1kB time=62.50 bitrate= 1k\r");
    EXPECT_EQ(encoder::rewriteTimes("time=01:00:00.00 time=N/A time=-00:00:00.02 x"),
              "time=3600.00 time=N/A time=-0.02 x");
    EXPECT_EQ(encoder::rewriteTimes("Duration: 00:03:25.43, start"),
              "Duration: 00:03:25.43, start");

    // However the text is cut, the result is the same as for the whole.
    const std::string whole =
        "Duration: 00:00:03.00\nframe=1 time=00:00:01.04 b=1\rframe=2 time=00:00:02.50 b=2\r";
    // Every first cut is tried, with second cuts in steps of 7. The feeds plus finish() must
    // always equal the whole rewrite, so the rewriter has to hold back any text that might still
    // be part of a time= field. ASSERT stops the loops at the first mismatch.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        for (size_t cut2 = cut; cut2 <= whole.size(); cut2 += 7) {
            encoder::TimeRewriter r;
            std::string out = r.feed(std::string_view(whole).substr(0, cut));
            out += r.feed(std::string_view(whole).substr(cut, cut2 - cut));
            out += r.feed(std::string_view(whole).substr(cut2));
            out += r.finish();
            ASSERT_EQ(out, encoder::rewriteTimes(whole)) << cut << " " << cut2;
        }
    }
    // Text that holds no position is passed on at once.
    encoder::TimeRewriter r;
    EXPECT_EQ(r.feed("Stream mapping:\n  Stream #0"), "Stream mapping:\n  Stream #0");
    // "tim" could be the start of time=, so it is held back and only "frame=1 " comes out.
    EXPECT_EQ(r.feed("frame=1 tim"), "frame=1 ");
    // The value might still go on, so nothing comes out until a blank ends it.
    EXPECT_EQ(r.feed("e=00:00:01.00"), "");
    EXPECT_EQ(r.feed(" bitrate"), "time=1.00 bitrate");
}

} // namespace
