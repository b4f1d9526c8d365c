// The conversion engine and control against the real encoder adapter and the distribution's
// ffmpeg, on clips the tests make with ffmpeg's test sources.

#include "core/jobs/AVC.h"
#include "core/jobs/AVCCTL.h"
#include "core/jobs/EncoderOutputParser.h"
#include "core/settings/AppPath.h"
#include "core/settings/Naming.h"
#include "core/settings/UserMessage.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/monitor/PrintQString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// The adapter that the engine runs, under the name the engine looks for in the build's binary
// folder. Some tests start it directly as a process.
QString encoderPath() {
    return testsupport::binDir() + QStringLiteral("/avformat.dll");
}

// Runs ffmpeg with only errors printed and overwrite on, so reruns replace old clips. A failure,
// or a run longer than 60 s, records the merged output as a test failure without stopping the
// test.
bool runFfmpeg(const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAll().toStdString();
        return false;
    }
    return true;
}

// Makes a clip of the given length with moving video and a tone.
bool makeClip(const QString& path, int seconds, const QString& size) {
    // Both lavfi sources last the given number of seconds. The video is encoded as FLV at quality
    // 5 with MP3 sound, and -shortest ends the file with the shorter stream.
    const QString d = QString::number(seconds);
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=%1:rate=15:duration=%2").arg(size, d),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=22050:duration=") + d,
                      QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-q:v"),
                      QStringLiteral("5"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                      QStringLiteral("-shortest"), path});
}

// A sound-only MP3 of the given length, used as the source for the audio formats.
bool makeAudio(const QString& path, int seconds) {
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:duration=") + QString::number(seconds),
                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), path});
}

// What ffprobe reports about a file: its container name, the codec of each video stream in order,
// and the number of audio streams.
struct Probe {
    QString format;
    QStringList videoCodecs;
    int audioStreams = 0;
};

// Runs ffprobe with plain key=value lines and no section wrappers, then reads the lines in order.
// A file ffprobe cannot read yields no lines, so every field stays empty or zero.
Probe probe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format=format_name:stream=codec_type,codec_name"),
             QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
    p.waitForFinished(30000);
    Probe result;
    // Each stream prints its codec_name before its codec_type, so the last name read belongs to
    // the type line that follows it.
    QString codec;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        // The offsets 12 and 11 are the lengths of "format_name=" and "codec_name=", so only the
        // value after the prefix is kept.
        if (line.startsWith(QStringLiteral("format_name=")))
            result.format = line.mid(12);
        else if (line.startsWith(QStringLiteral("codec_name=")))
            codec = line.mid(11);
        else if (line == QStringLiteral("codec_type=video"))
            result.videoCodecs << codec;
        else if (line == QStringLiteral("codec_type=audio"))
            ++result.audioStreams;
    }
    return result;
}

// Everything a control tells its host.
struct Recorder {
    // The lambdas capture this and have no context object, so the Recorder must outlive every
    // signal the control sends while it is in use.
    explicit Recorder(AVCCTL& ctl) {
        QObject::connect(&ctl, &AVCCTL::Progress, [this](qint32 gross, qint32 current) {
            progress.push_back({gross, current});
        });
        QObject::connect(&ctl, &AVCCTL::Status, [this](const QString& s) { status << s; });
    }
    std::vector<std::pair<qint32, qint32>> progress;
    QStringList status;
};

// A run has ended once its final Status is out: "Done" and "Cancelled" free the control, an error
// leaves it busy. A stopped run may say "Cancelled" before its end.
bool runEnded(const AVCCTL& ctl, const Recorder& rec) {
    // Polls for up to 120 s. Any status other than "Cancelled" ends the wait at once. "Cancelled"
    // ends it only when the control is no longer busy, since a stopped run can report it early.
    return waitFor(
        [&] {
            return !rec.status.isEmpty() &&
                   (!ctl.IsBusy() || rec.status.last() != QStringLiteral("Cancelled"));
        },
        120000);
}

class ConvertEngine : public ::testing::Test {
protected:
    // The clips are made once for the whole suite. A 2 s small video and a 2 s tone serve the
    // quick runs; a 40 s 640x480 video serves runs that must still be going when they are stopped.
    static void SetUpTestSuite() {
        s_clips = std::make_unique<TempDir>();
        ASSERT_TRUE(
            makeClip(s_clips->file(QStringLiteral("clip.flv")), 2, QStringLiteral("160x120")));
        ASSERT_TRUE(makeAudio(s_clips->file(QStringLiteral("tone.mp3")), 2));
        ASSERT_TRUE(
            makeClip(s_clips->file(QStringLiteral("long.flv")), 40, QStringLiteral("640x480")));
    }
    // Drops the shared TempDir after the last test of the suite.
    static void TearDownTestSuite() { s_clips.reset(); }

    // Points the program folder at the build's binaries so the engine finds the adapter. It also
    // installs a handler that records each user message and answers Ok, so no dialog waits for a
    // person.
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(encoderPath()).isFile()) << "build the encoder adapter first";
        setAppPath(testsupport::binDir());
        m_previousHandler = setUserMessageHandler([this](const UserMessage& m) {
            messages << m.text;
            return MessageAnswer::Ok;
        });
    }
    // Clears the program folder and restores the previous handler, so later tests see neither
    // change.
    void TearDown() override {
        setAppPath(QString());
        setUserMessageHandler(m_previousHandler);
    }

    static QString clip(const char* name) { return s_clips->file(QString::fromUtf8(name)); }

    // A fresh output folder for each test, separate from the clips shared by the suite.
    TempDir out;
    QStringList messages;
    UserMessageHandler m_previousHandler;
    static std::unique_ptr<TempDir> s_clips;
};

std::unique_ptr<TempDir> ConvertEngine::s_clips;

TEST_F(ConvertEngine, EveryFormatConverts) {
    const struct {
        const char* label;
        const char* format;
        const char* videoCodec; // empty for audio formats
    } cases[] = {
        {"WMV - Windows Media Video (*.wmv)", "asf", "wmv2"},
        {"AVI - DivX Video (*.avi)", "avi", "mpeg4"},
        {"AVI - XviD Video (*.avi)", "avi", "mpeg4"},
        {"MPEG-1 Video (*.mpg)", "mpeg", "mpeg1video"},
        {"MPEG-2 Video (*.mpg)", "mpeg", "mpeg2video"},
        {"MPEG-4 Video (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"MOV - QuickTime Video (*.mov)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"FLV - Flash Video (*.flv)", "flv", "flv1"},
        {"SWF - Shockwave Flash (*.swf)", "swf", "flv1"},
        {"iPad MPEG-4 Video 640x480 (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"iPod MPEG-4 Video 320x240 (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"iPod Touch MPEG-4 Video 480x320 (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"iPhone MPEG-4 Video 480x320 (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"Mobile Phone 3GP Video (*.3gp)", "mov,mp4,m4a,3gp,3g2,mj2", "h263"},
        {"BlackBerry MPEG-4 Video (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"Gphone MPEG-4 Video (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"PSP MPEG-4 Video (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"Zune MPEG-4 Video (*.mp4)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4"},
        {"Zune WMV Windows Media Video (*.wmv)", "asf", "wmv2"},
        {"MP3 - MPEG Layer-3 Audio (*.mp3)", "mp3", ""},
        {"WAV - Waveform Audio (*.wav)", "wav", ""},
        {"AAC - Advanced Audio Coding (*.aac)", "aac", ""},
        {"AC3 - Dolby Digital AC-3 (*.ac3)", "ac3", ""},
    };
    // The table must match the preset table one for one, so a preset added without a case fails
    // here.
    ASSERT_EQ(std::size(cases), presetTable().size());
    size_t runsWithPosition = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty video codec marks an audio format. Such a case converts the tone instead of the
        // clip and must produce no video stream.
        const bool audio = *c.videoCodec == '\0';
        AVCCTL ctl;
        Recorder rec(ctl);
        ctl.ConvertFLV(QString::fromUtf8(c.label), clip(audio ? "tone.mp3" : "clip.flv"),
                       out.folder());
        ASSERT_TRUE(runEnded(ctl, rec));

        EXPECT_EQ(rec.status, QStringList{QStringLiteral("Done")});
        EXPECT_FALSE(ctl.IsBusy());
        ASSERT_GE(rec.progress.size(), 1u);
        // Each run's first report must be the pair (0, 1), whatever the encoder prints later.
        EXPECT_EQ(rec.progress.front(), std::make_pair(0, 1));
        // A short run prints its position only a time or two, and a position cut between two
        // chunks is not seen; so only most runs are required to report one.
        if (rec.progress.size() > 1) {
            // Starting at index 2 leaves out the opening (0, 1), so only the positions the encoder
            // reported must never go back.
            for (size_t i = 2; i < rec.progress.size(); ++i)
                EXPECT_GE(rec.progress[i].second, rec.progress[i - 1].second);
            // The total is the clip's 2 s, or 0 when its text was cut between two chunks.
            EXPECT_TRUE(rec.progress.back().first == 2 || rec.progress.back().first == 0);
            // A run counts here only when its last position reached the clip's full 2 s.
            runsWithPosition += rec.progress.back().second >= 2;
        }

        const QString ext = findPreset(QString::fromUtf8(c.label))->extension;
        // Each target is removed at the end of its case, so every run finds the folder empty and
        // takes the number (1). For example, the clip gives clip(1) followed by the preset's
        // extension.
        EXPECT_EQ(ctl.TargetFileName,
                  (audio ? QStringLiteral("tone(1)") : QStringLiteral("clip(1)")) + ext);
        // The target path is the folder text followed directly by the name, so the folder text
        // ends in a separator.
        EXPECT_EQ(ctl.TargetFile, out.folder() + ctl.TargetFileName);
        const Probe p = probe(ctl.TargetFile);
        EXPECT_EQ(p.format, QString::fromUtf8(c.format));
        EXPECT_EQ(p.audioStreams, 1);
        const QStringList videoCodecs =
            audio ? QStringList() : QStringList{QString::fromUtf8(c.videoCodec)};
        EXPECT_EQ(p.videoCodecs, videoCodecs);
        QFile::remove(ctl.TargetFile);
    }
    // With 23 cases, at least 11 runs must report the whole length, since integer division rounds
    // the half down.
    EXPECT_GE(runsWithPosition, std::size(cases) / 2);
    // Any user message raised during the runs fails the test, and the messages are printed joined
    // by bars.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
}

TEST_F(ConvertEngine, OutputNames) {
    const QString mp4 = QStringLiteral("MPEG-4 Video (*.mp4)");
    AVCCTL names;
    // The host keeps a chosen name taken (its job row names it); the control makes no file.
    QStringList held;
    // A true fourth argument only picks a name. NameHeldElsewhere lets the host report the names
    // it has taken, and the control skips them.
    names.NameHeldElsewhere = [&held](const QString& path) { return held.contains(path); };
    names.ConvertFLV(mp4, clip("clip.flv"), out.folder(), true);
    EXPECT_EQ(names.TargetFileName, QStringLiteral("clip(1).mp4"));
    EXPECT_EQ(names.TargetFile, out.folder() + QStringLiteral("clip(1).mp4"));
    // Once the host holds clip(1).mp4, the next pick moves on to clip(2).mp4, and the folder still
    // holds no file at all, hidden ones included.
    held << names.TargetFile;
    names.ConvertFLV(mp4, clip("clip.flv"), out.folder(), true);
    EXPECT_EQ(names.TargetFileName, QStringLiteral("clip(2).mp4"));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    // A header or any other text names no format: nothing is reserved and nothing is raised.
    Recorder rec(names);
    // presetList()[0] is a header entry, so the call keeps the last chosen name and sends no
    // status.
    names.ConvertFLV(presetList()[0], clip("clip.flv"), out.folder(), true);
    EXPECT_EQ(names.TargetFileName, QStringLiteral("clip(2).mp4"));
    EXPECT_TRUE(rec.status.isEmpty());

    // Run mode after name mode keeps the chosen name, which its host now holds.
    AVCCTL run;
    Recorder runRec(run);
    // The host now holds exactly the name the control chose. The run must keep that name rather
    // than count on to clip(2).flv.
    run.NameHeldElsewhere = [&run](const QString& path) { return path == run.TargetFile; };
    run.ConvertFLV(QStringLiteral("FLV - Flash Video (*.flv)"), clip("clip.flv"), out.folder(),
                   true);
    ASSERT_EQ(run.TargetFileName, QStringLiteral("clip(1).flv"));
    // Without the fourth argument the call runs the conversion, and the file then appears under
    // the name picked before.
    run.ConvertFLV(QStringLiteral("FLV - Flash Video (*.flv)"), clip("clip.flv"), out.folder());
    ASSERT_TRUE(runEnded(run, runRec));
    EXPECT_EQ(runRec.status, QStringList{QStringLiteral("Done")});
    EXPECT_EQ(run.TargetFileName, QStringLiteral("clip(1).flv"));
    EXPECT_EQ(probe(out.file(QStringLiteral("clip(1).flv"))).format, QStringLiteral("flv"));

    // A source name without a dot gives a name that is only the number.
    ASSERT_TRUE(QFile::copy(clip("clip.flv"), out.file(QStringLiteral("nodot"))));
    AVCCTL bare;
    bare.ConvertFLV(mp4, out.file(QStringLiteral("nodot")), out.folder(), true);
    EXPECT_EQ(bare.TargetFileName, QStringLiteral("(1).mp4"));
}

TEST_F(ConvertEngine, SecondRunWhileBusyDoesNothing) {
    AVCCTL ctl;
    Recorder rec(ctl);
    int nestedCalls = 0;
    // These checks run inside the nested call: while the control is busy, it must add neither a
    // progress report nor a status.
    auto secondRun = [&] {
        ++nestedCalls;
        EXPECT_TRUE(ctl.IsBusy());
        const size_t before = rec.progress.size();
        ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), clip("clip.flv"), out.folder());
        EXPECT_EQ(rec.progress.size(), before);
        EXPECT_TRUE(rec.status.isEmpty());
    };
    // Once right at the start, and once from the event loop while the encoder runs.
    QObject::connect(&ctl, &AVCCTL::Progress, [&](qint32 gross, qint32 current) {
        // (0, 1) is the opening report, so this fires only once, from inside the first ConvertFLV
        // call.
        if (gross == 0 && current == 1)
            secondRun();
    });
    // A zero-delay timer waits for the event loop. nestedCalls being 1 after ConvertFLV returns
    // shows the call ran no event loop of its own.
    QTimer::singleShot(0, secondRun);
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), clip("clip.flv"), out.folder());
    // The call returns while the encoder runs; the event loop carries the rest.
    EXPECT_EQ(nestedCalls, 1);
    EXPECT_TRUE(rec.status.isEmpty());
    ASSERT_TRUE(runEnded(ctl, rec));
    EXPECT_EQ(nestedCalls, 2);
    EXPECT_EQ(rec.status, QStringList{QStringLiteral("Done")});
    // Exactly one (0, 1) shows the refused calls never started a run, and the absence of
    // clip(2).mp4 shows they reserved no name.
    EXPECT_EQ(std::count(rec.progress.begin(), rec.progress.end(), std::make_pair(0, 1)), 1);
    EXPECT_FALSE(QFileInfo::exists(out.file(QStringLiteral("clip(2).mp4"))));
}

// Two conversions run side by side; stopping one leaves the other.
TEST_F(ConvertEngine, StopEndsOnlyItsOwnConversion) {
    AVCCTL stopped;
    AVCCTL other;
    Recorder stoppedRec(stopped);
    Recorder otherRec(other);
    // As their hosts do, each holds the name the other has chosen.
    stopped.NameHeldElsewhere = [&](const QString& path) { return path == other.TargetFile; };
    other.NameHeldElsewhere = [&](const QString& path) { return path == stopped.TargetFile; };
    bool stopAsked = false;
    // Stops the first run once its position passes 1 s, and only once, however many reports
    // follow.
    QObject::connect(&stopped, &AVCCTL::Progress, [&](qint32, qint32 current) {
        if (current > 1 && !stopAsked) {
            stopAsked = true;
            stopped.ConvertFLVStop();
        }
    });
    bool stoppedReturned = false;
    bool otherReturned = false;
    // Both runs start from zero-delay timers, so they begin inside waitFor's event loop and run
    // side by side.
    QTimer::singleShot(0, [&] {
        stopped.ConvertFLV(QStringLiteral("iPad MPEG-4 Video 640x480 (*.mp4)"), clip("long.flv"),
                           out.folder());
        stoppedReturned = true;
    });
    QTimer::singleShot(0, [&] {
        other.ConvertFLV(QStringLiteral("PSP MPEG-4 Video (*.mp4)"), clip("long.flv"),
                         out.folder());
        otherReturned = true;
    });
    // Both ConvertFLV calls return while their encoders still run; the runs themselves end later,
    // inside runEnded.
    ASSERT_TRUE(waitFor([&] { return stoppedReturned && otherReturned; }, 120000));
    ASSERT_TRUE(runEnded(stopped, stoppedRec));
    ASSERT_TRUE(runEnded(other, otherRec));

    EXPECT_TRUE(stopAsked);
    EXPECT_TRUE(stopped.StopRequested());
    ASSERT_FALSE(stoppedRec.status.isEmpty());
    EXPECT_EQ(stoppedRec.status.last(), QStringLiteral("Cancelled"));
    // Every status of the stopped run is "Cancelled", possibly more than once, so it never reports
    // "Done" or an error.
    EXPECT_EQ(stoppedRec.status.count(QStringLiteral("Cancelled")), stoppedRec.status.size());
    // A stopped run clears both the name and the path it had chosen.
    EXPECT_TRUE(stopped.TargetFileName.isEmpty());
    EXPECT_TRUE(stopped.TargetFile.isEmpty());

    EXPECT_EQ(otherRec.status, QStringList{QStringLiteral("Done")});
    // The position grows through the run up to the clip's length.
    qint32 previous = 0;
    int distinct = 0;
    // Index 0 is the opening (0, 1), so the loop starts at 1 with a previous position of 0.
    for (size_t i = 1; i < otherRec.progress.size(); ++i) {
        EXPECT_GE(otherRec.progress[i].second, previous);
        distinct += otherRec.progress[i].second != previous;
        previous = otherRec.progress[i].second;
    }
    // At least two changes of position and a final position past 1 s show that progress was
    // reported during the run, not only at its end.
    EXPECT_GE(distinct, 2);
    EXPECT_GT(previous, 1);
    EXPECT_EQ(probe(other.TargetFile).videoCodecs, QStringList{QStringLiteral("mpeg4")});
}

// While the encoder runs, and after it was stopped, the output's name never holds a file that
// the encoder did not finish; a finished one takes the name whole.
TEST_F(ConvertEngine, OnlyAFinishedOutputTakesItsName) {
    // Lists each file in the output folder, hidden ones included, as its name followed by 1 if it
    // has any bytes or 0 if not, for example "clip(1).mp4 1".
    const auto filesIn = [this] {
        QStringList files;
        for (const QFileInfo& f :
             QDir(out.path()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            files << f.fileName() + QLatin1Char(' ') + QString::number(f.size() > 0);
        return files;
    };
    AVCCTL stopped;
    Recorder stoppedRec(stopped);
    qint64 largestUnderName = 0;
    bool stopAsked = false;
    QObject::connect(&stopped, &AVCCTL::Progress, [&](qint32, qint32 current) {
        // QFileInfo reports size 0 for a path that does not exist. largestUnderName therefore
        // stays 0 as long as no file with data appears under the target name.
        largestUnderName = qMax(largestUnderName, QFileInfo(stopped.TargetFile).size());
        // Acts only on the first report whose position passes 3 s.
        if (current > 3 && !stopAsked) {
            stopAsked = true;
            const QString name = stopped.TargetFileName;
            // The encoder has written something by now, just not under the name.
            EXPECT_TRUE(waitFor(
                [&] {
                    // The expected entry is the hidden partial file named from NameBeforeDot of
                    // the target and ending in ".partial.mp4", with bytes in it.
                    return filesIn().contains(QLatin1Char('.') + NameBeforeDot(name) +
                                              QStringLiteral(".partial.mp4 1"));
                },
                30000))
                << filesIn().join(QLatin1Char(',')).toStdString();
            // The stop is requested from inside the Progress handler, after the partial file has
            // been seen.
            stopped.ConvertFLVStop();
        }
    });
    stopped.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), clip("long.flv"), out.folder());
    ASSERT_TRUE(runEnded(stopped, stoppedRec));
    EXPECT_TRUE(stopAsked);
    EXPECT_EQ(stoppedRec.status.last(), QStringLiteral("Cancelled"));
    // Zero means no report during the whole run ever found a file with data under the target name.
    EXPECT_EQ(largestUnderName, 0);
    // Nothing is left, not even an empty file under the name.
    EXPECT_EQ(filesIn(), QStringList{});

    AVCCTL finished;
    Recorder finishedRec(finished);
    finished.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), clip("clip.flv"), out.folder());
    ASSERT_TRUE(runEnded(finished, finishedRec));
    EXPECT_EQ(finishedRec.status, QStringList{QStringLiteral("Done")});
    // A finished run leaves only the named output, holding data, with no partial file beside it.
    EXPECT_EQ(filesIn(), QStringList{QStringLiteral("clip(1).mp4 1")});
    EXPECT_EQ(probe(finished.TargetFile).videoCodecs, QStringList{QStringLiteral("mpeg4")});
}

TEST_F(ConvertEngine, PreconditionErrors) {
    TempDir noEncoder;
    const struct {
        const char* source;
        const char* dest;
        bool encoderPresent;
        const char* error;
    } cases[] = {
        {"", "x.mp4", true, "No source filename defined"},
        {"clip.flv", "", true, "No destination filename defined"},
        {"", "", true, "No source filename defined"},
        {"clip.flv", "x.mp4", false, "Unable to locate avformat.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Pointing the program folder at an empty temporary folder makes the adapter missing for
        // the last case.
        setAppPath(c.encoderPresent ? testsupport::binDir() : noEncoder.path());
        AVC engine;
        QStringList errors;
        int completes = 0;
        QObject::connect(&engine, &AVC::ErrorEvent, [&](const QString& e) { errors << e; });
        QObject::connect(&engine, &AVC::Complete, [&] { ++completes; });
        // An empty entry in the table means that path is passed as empty text.
        const QString dest = *c.dest ? out.file(QString::fromUtf8(c.dest)) : QString();
        engine.setSourceFile(*c.source ? clip(c.source) : QString());
        engine.setDestFile(dest);
        engine.ConvertMedia(true);
        // Each case raises exactly one error. When both names are empty, only the source error
        // appears, so the source is checked first.
        EXPECT_EQ(errors, QStringList{QString::fromUtf8(c.error)});
        EXPECT_EQ(completes, 0);
        // No run, no file under the output's name.
        if (!dest.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(dest));
        }
    }
    // No precondition error may be passed on as a user message.
    EXPECT_TRUE(messages.isEmpty());

    // Through the control, the error is its status and the control stays busy.
    setAppPath(noEncoder.path());
    AVCCTL ctl;
    Recorder rec(ctl);
    ctl.ConvertFLV(QStringLiteral("MPEG-4 Video (*.mp4)"), clip("clip.flv"), out.folder());
    EXPECT_EQ(rec.status, QStringList{QStringLiteral("Unable to locate avformat.dll")});
    EXPECT_TRUE(ctl.IsBusy());
    EXPECT_FALSE(QFileInfo::exists(ctl.TargetFile));

    // A run of a text that names no format ends with the reason, before the call returns.
    setAppPath(testsupport::binDir());
    AVCCTL header;
    Recorder headerRec(header);
    header.ConvertFLV(presetList()[0], clip("clip.flv"), out.folder());
    EXPECT_EQ(headerRec.status,
              QStringList{QStringLiteral("Unknown output format: ") + presetList()[0]});
}

TEST_F(ConvertEngine, FailedEncodingIsAnError) {
    // 4096 bytes of 'x' are not a readable FLV file, so the encoder fails on them.
    ASSERT_TRUE(out.write(QStringLiteral("broken.flv"), QByteArray(4096, 'x')));
    const struct {
        const char* name;
        QString source;
        const char* format;
    } cases[] = {
        {"corrupt input", out.file(QStringLiteral("broken.flv")), "MPEG-4 Video (*.mp4)"},
        {"missing input", out.file(QStringLiteral("missing.flv")), "MPEG-4 Video (*.mp4)"},
        // An audio format asked of a file that has no audio.
        {"nothing to encode", QString(), "MP3 - MPEG Layer-3 Audio (*.mp3)"},
    };
    // A video without sound for the last case.
    const QString silent = out.file(QStringLiteral("silent.flv"));
    // A one-second 64x48 clip with a video stream only. Asking it for MP3 leaves the encoder
    // nothing to encode.
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=64x48:rate=5:duration=1"),
                           QStringLiteral("-c:v"), QStringLiteral("flv"), silent}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVCCTL ctl;
        Recorder rec(ctl);
        // An empty source in the table selects the silent clip made above.
        ctl.ConvertFLV(QString::fromUtf8(c.format), c.source.isEmpty() ? silent : c.source,
                       out.folder());
        ASSERT_TRUE(runEnded(ctl, rec));
        // A failed run sends exactly one status, its error text. That text must be neither of the
        // two end words and must not be blank.
        ASSERT_EQ(rec.status.size(), 1);
        EXPECT_NE(rec.status[0], QStringLiteral("Done"));
        EXPECT_NE(rec.status[0], QStringLiteral("Cancelled"));
        EXPECT_FALSE(rec.status[0].trimmed().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(ctl.TargetFile)) << "no file under a name that failed";
    }
    EXPECT_TRUE(messages.isEmpty());
}

// The encoder's real console text, read by the parser as one piece and as the engine sees it.
TEST_F(ConvertEngine, ParserReadsRealEncoderOutput) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the adapter directly on the 2 s clip with stderr merged into stdout, so its whole
    // console text is captured.
    p.start(encoderPath(), {QStringLiteral("-i"), clip("clip.flv"), QStringLiteral("-y"),
                            QStringLiteral("-vcodec"), QStringLiteral("mpeg4"),
                            out.file(QStringLiteral("o.mp4"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString text = QString::fromUtf8(p.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Duration: 00:00:02.")));
    // No "time=00:" appears in the text, yet the parser must still find the 2 s position in it.
    EXPECT_FALSE(text.contains(QStringLiteral("time=00:")));

    EncoderOutputParser whole;
    std::optional<qint32> position;
    // Splits the text at carriage returns and feeds each piece in turn; position keeps the last
    // value any piece yields.
    for (const QString& piece : text.split(u'\r')) {
        if (auto at = whole.parseChunk(piece))
            position = at;
    }
    EXPECT_EQ(whole.DurationText, QStringLiteral("00:00:02"));
    EXPECT_EQ(whole.DurationSeconds, 2);
    EXPECT_EQ(position, 2);
}

// Finds a child of the given pid by scanning /proc. It returns the first one found, or 0 if there
// is none.
pid_t childOf(qint64 parent) {
    QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // A stat line holds the pid, the name in parentheses, the state, then the parent pid. The
        // name may contain spaces or parentheses, so fields are taken after the last ")" and its
        // space. That makes field 0 the state and field 1 the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            return pid;
    }
    return 0;
}

// A process with no stat file has been reaped. One in state Z has exited but not yet been reaped,
// and also counts as gone.
bool processGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state is the single character two places after the last ")".
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

TEST_F(ConvertEngine, KilledAdapterLeavesNoEncoderBehind) {
    QProcess adapter;
    adapter.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&adapter, &QProcess::readyRead, [&] { output += adapter.readAll(); });
    adapter.start(encoderPath(),
                  {QStringLiteral("-i"), clip("long.flv"), QStringLiteral("-y"),
                   QStringLiteral("-vcodec"), QStringLiteral("mpeg4"), QStringLiteral("-s"),
                   QStringLiteral("640x480"), out.file(QStringLiteral("o.mp4"))});
    ASSERT_TRUE(adapter.waitForStarted());
    // Waiting for "time=" in the output ensures the adapter's ffmpeg child is running and encoding
    // before the test looks for it.
    ASSERT_TRUE(waitFor([&] { return output.contains("time="); }, 30000)) << output.toStdString();
    const pid_t ffmpeg = childOf(adapter.processId());
    ASSERT_GT(ffmpeg, 0);
    EXPECT_FALSE(processGone(ffmpeg));
    ::kill(static_cast<pid_t>(adapter.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the adapter could not clean up after itself. Its ffmpeg child
    // must still end within 10 s.
    EXPECT_TRUE(waitFor([&] { return processGone(ffmpeg); }, 10000));
    adapter.waitForFinished();
}

TEST_F(ConvertEngine, AdapterReportsItsOwnErrors) {
    // Exit status 2 marks a command line the adapter rejects; 127 marks an ffmpeg it cannot find.
    const struct {
        const char* name;
        QStringList arguments;
        bool noFfmpeg;
        int status;
        const char* text;
    } cases[] = {
        {"bad option",
         {QStringLiteral("-i"), QStringLiteral("/a.flv"), QStringLiteral("-x"), QStringLiteral("1"),
          QStringLiteral("/o.mp4")},
         false,
         2,
         "unknown argument: -x"},
        {"no source", {QStringLiteral("/a.flv"), QStringLiteral("/o.mp4")}, false, 2, "usage"},
        {"ffmpeg missing",
         {QStringLiteral("-i"), clip("clip.flv"), out.file(QStringLiteral("o.mp4"))},
         true,
         127,
         "ffmpeg not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Setting PATH to the output folder, which holds no ffmpeg, makes the adapter's search for
        // ffmpeg fail.
        if (c.noFfmpeg) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PATH"), out.path());
            p.setProcessEnvironment(env);
        }
        p.start(encoderPath(), c.arguments);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.status);
        // The expected text may appear anywhere in the merged output.
        EXPECT_TRUE(p.readAll().contains(c.text));
    }
}

} // namespace
