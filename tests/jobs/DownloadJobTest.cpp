/*
 * Tests the download job from the offer window to a finished, failed or converted file, using a
 * local HTTP server, a temporary folder and a recording job host. The DownloadJob fixture builds
 * on DownloadJobsTest, which supplies `host`, `dir` and `server`, and sets the slot count and
 * folder history before each test. Tests offer an address, press buttons or send keys to the
 * window, then poll with waitFor until the row's status ends. They then check the row's columns,
 * the status sequence kept in `host.statuses`, the files on disk and the scheduler's slot
 * counters.
 */
#include "core/settings/AppPath.h"
#include "core/transfer/SizeText.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"
#include "tests/jobs/JobTestHost.h"
#include "tests/monitor/PrintQString.h"
#include "ui/JobCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

class DownloadJob : public DownloadJobsTest {
protected:
    void SetUp() override {
        DownloadJobsTest::SetUp();
        host.sched.AllowedProcess = 2;
        // The folder list starts with the temporary folder, which the window shows first, and ends
        // with the "Clear" entry that FolderListBrowseAndClear selects by taking the last index.
        host.history = {dir.folder(), QStringLiteral("Clear")};
    }

    // An offer for the address, as the main window opens it.
    QPointer<frmDownload> offer(const QString& path, qint64 size) {
        // The result is a QPointer because the window deletes itself once closed or finished, and
        // tests wait for it to become null.
        return frmDownload::offer(host, ByteCount::fromBytes(size), server.url(path), QString());
    }

    // The offer accepted with "Download immediately" as given; the new row's key.
    QString accept(const QString& path, qint64 size, bool now) {
        // Builds on `offer` and returns `host.lastKey()`, the key of the row the click just added,
        // so callers can follow that row's status.
        QPointer<frmDownload> w = offer(path, size);
        w->Check_downloadnow->setChecked(now);
        w->CmdStartDownload->click();
        return host.lastKey();
    }

    // Serves `size` bytes at `path`, slowly enough to give many progress notifications.
    void serve(const QString& path, qint64 size, int trickle = 0, qint64 dropAfter = -1) {
        HttpServer::Response r;
        r.generatedSize = size;
        r.trickleBytes = trickle;
        r.dropAfter = dropAfter;
        server.setResponse(path, r);
    }

    // A two-second FLV clip with sound, made by ffmpeg.
    static bool makeClip(const QString& path) {
        // Builds a real two-second media file from ffmpeg's lavfi test sources: a 160x120 test
        // pattern at 10 frames per second and a sine tone at 22050 Hz, encoded as FLV video with
        // MP3 audio.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=2:size=160x120:rate=10"),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=duration=2:sample_rate=22050"), QStringLiteral("-c:v"),
                      QStringLiteral("flv"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                      path});
        // A timeout or a nonzero exit is recorded with ffmpeg's error text, and the false return
        // lets the caller's ASSERT_TRUE stop the test.
        if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) {
            ADD_FAILURE() << ffmpeg.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }

    // These two statuses are the end states the tests wait for. A failed job, a conversion that
    // gave up and a row added without starting all show "Cancelled!". The trailing space in
    // "Finished! " must match exactly.
    bool ended(const QString& key) const {
        return host.status(key) == QLatin1String("Finished! ") ||
               host.status(key) == QLatin1String("Cancelled!");
    }
    // Hidden files are listed as well, so a leftover partial file would show up in the comparisons
    // that expect only the finished names.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(DownloadJob, OfferWindowProposesNameAndFormatAndCancelsLikeCancel) {
    QPointer<frmDownload> w = offer(QStringLiteral("/v/holiday_video.flv"), 5242880);
    ASSERT_TRUE(w);
    // Checks the window's fixed look: its title, that it stays on top as a tool window, and that
    // Download is the default button, which is why Return presses it later.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Creat New Download"));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->windowFlags() & Qt::Tool, Qt::Tool);
    EXPECT_TRUE(w->CmdStartDownload->isDefault());
    EXPECT_EQ(w->txtSaveName->text(), QStringLiteral("0__video")); // host 127.0.0.1
    // The extension is kept apart from the editable name, and the first format entry repeats it.
    EXPECT_EQ(w->txtSaveNameTag, QStringLiteral("flv"));
    EXPECT_EQ(w->ComboConvertType->currentText(),
              QStringLiteral("Original Format(No Conversion)(*.flv)"));
    EXPECT_EQ(w->lblFileSize->text(), fileSizeText(ByteCount::fromBytes(5242880)));
    EXPECT_TRUE(w->lblDiskSpace->text().startsWith(QStringLiteral("Disk Space:")));
    EXPECT_EQ(w->ComboTargetPath->currentText(), dir.folder());
    // While the window is open, its address is registered in `popUrls`; closing the window in
    // either way removes it, so the same address can be offered again.
    EXPECT_TRUE(host.popUrls.containsUrl(server.url(QStringLiteral("/v/holiday_video.flv"))));

    // Escape presses "Cancel".
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key synchronously, so the address is already unregistered on the next
    // line, but deleting the window is deferred, hence the wait.
    QApplication::sendEvent(w, &escape);
    EXPECT_EQ(host.popUrls.count(), 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));

    // The close box as well: the address may be offered again.
    w = offer(QStringLiteral("/v/other.flv"), 5242880);
    // Only this new offer is registered, which shows the cancelled one left nothing behind.
    ASSERT_EQ(host.popUrls.count(), 1);
    w->close();
    EXPECT_EQ(host.popUrls.count(), 0);
    // Closing without Download adds no row.
    EXPECT_EQ(host.table.count(), 0);

    // An audio address gets the audio formats only, after its own format.
    w = offer(QStringLiteral("/m/SONG.MP3"), 5242880);
    // An uppercase .MP3 address still gets a lowercase "*.mp3" first entry, followed by audio
    // formats only: five entries in all, MP3 first among the conversions.
    EXPECT_EQ(w->ComboConvertType->count(), 5);
    EXPECT_EQ(w->ComboConvertType->itemText(0),
              QStringLiteral("Original Format(No Conversion)(*.mp3)"));
    EXPECT_EQ(w->ComboConvertType->itemText(1), QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
    w->CmdCancelDownload->click();
}

TEST_F(DownloadJob, FolderListBrowseAndClear) {
    QPointer<frmDownload> w = offer(QStringLiteral("/v/clip.flv"), 5242880);
    TempDir other;
    // chooseFolder replaces the folder dialog. The path is returned padded with spaces, and the
    // expectation below is the TempDir folder form, so the window trims the answer and normalises
    // it to that form.
    w->chooseFolder = [&](QWidget*) {
        return QStringLiteral(" ") + other.path() + QLatin1Char(' ');
    };
    w->BtnBrowse->click();
    EXPECT_EQ(w->ComboTargetPath->currentText(), other.folder());
    // A browsed folder goes to the front of the history, ahead of the earlier one, with "Clear"
    // kept last.
    EXPECT_EQ(host.history, (QStringList{other.folder(), dir.folder(), QStringLiteral("Clear")}));

    // A cancelled browse falls back to the default location.
    w->chooseFolder = [](QWidget*) { return QString(); };
    // An empty answer stands for a cancelled dialog.
    w->BtnBrowse->click();
    EXPECT_EQ(w->ComboTargetPath->currentText(), dir.folder());

    // "Clear" leaves the program's own Download folder and "Clear", in this window and the next.
    w->ComboTargetPath->setCurrentIndex(w->ComboTargetPath->count() - 1);
    const QStringList cleared = {appPath() + QStringLiteral("Download/"), QStringLiteral("Clear")};
    EXPECT_EQ(host.history, cleared);
    EXPECT_EQ(w->ComboTargetPath->currentText(), cleared[0]);
    EXPECT_TRUE(w->lblDiskSpace->text().startsWith(QStringLiteral("Disk Space:")));
    w->CmdCancelDownload->click();
}

TEST_F(DownloadJob, DownloadCreatesTheRowAndLeavesItStoppedWhenNotImmediate) {
    // With clip.flv and clip(1).flv already on disk, the typed name "clip" has to become
    // clip(2).flv.
    ASSERT_TRUE(dir.write(QStringLiteral("clip.flv"), "x"));
    ASSERT_TRUE(dir.write(QStringLiteral("clip(1).flv"), "x"));
    QPointer<frmDownload> w = offer(QStringLiteral("/v/clip.flv"), 5242880);
    w->txtSaveName->setText(QStringLiteral("clip"));
    w->Check_downloadnow->setChecked(false);
    // Return presses "Download".
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return goes to the default Download button.
    QApplication::sendEvent(w, &enter);

    ASSERT_EQ(host.table.count(), 1);
    const QString key = host.lastKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("Key")));
    EXPECT_EQ(host.table.selectedRow(), 0);
    const QString name = QStringLiteral("clip(2).flv");
    // The expected text of every column in table order. 5242880 bytes is 5 × 1048576, which shows
    // as "5.00MB" in both size columns. A row added without starting shows "Cancelled!" and no
    // speed.
    const QStringList expected = {name,
                                  QStringLiteral("5.00MB"),
                                  QString(),
                                  QStringLiteral("Cancelled!"),
                                  QString(),
                                  dir.folder(),
                                  server.url(QStringLiteral("/v/clip.flv")),
                                  name,
                                  QStringLiteral("Original Format(No Conversion)(*.flv)"),
                                  QStringLiteral("Download"),
                                  QStringLiteral("5.00MB")};
    // Each failure names its column through the header text.
    for (int c = 0; c < JobTable::ColumnCount; ++c)
        EXPECT_EQ(host.table.text(key, c), expected[c]) << JobTable::headerText(c).toStdString();
    // The host records the "Download immediately" flag it was given; false here means no slot is
    // taken and no request reaches the server.
    EXPECT_EQ(host.immediately, std::optional<bool>(false));
    EXPECT_EQ(host.popUrls.count(), 0);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
    // No transfer was started.
    EXPECT_TRUE(server.requests().isEmpty());
}

// 3000000 bytes served in trickles of 60000 give the transfer room for many progress updates.
TEST_F(DownloadJob, RunsThroughItsStatusesToAFinishedFile) {
    const qint64 size = 3000000;
    serve(QStringLiteral("/v/clip.flv"), size, 60000);
    QPointer<frmDownload> w = offer(QStringLiteral("/v/clip.flv"), size);
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    // While the transfer runs, the offer window itself is the job's working form and holds one
    // slot.
    EXPECT_EQ(host.sched.workingForm(key), w.data());
    EXPECT_EQ(host.sched.ProcessCount, 1);
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Finished! "); }, 20000))
        << host.status(key).toStdString();

    const QStringList seen = host.statuses[key];
    // The status list needs at least the connecting status, one progress step and the final
    // status.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), QStringLiteral("Connectting..."));
    int last = 0;
    // Only the entries between the first and last are progress steps.
    for (int i = 1; i < seen.size() - 1; ++i) {
        ASSERT_TRUE(seen[i].startsWith(QStringLiteral("Downloading ("))) << seen[i].toStdString();
        // The percentage sits between the 13-character prefix "Downloading (" and two trailing
        // characters, so "Downloading (42" followed by two characters yields 42.
        const int percent = seen[i].mid(13).chopped(2).toInt();
        // Starting from 0, each reported step must be at least 2 percent above the one before, so
        // progress updates are thinned rather than sent for every chunk.
        EXPECT_GE(percent - last, 2) << seen[i].toStdString();
        last = percent;
    }
    // More than four statuses means at least three progress steps.
    EXPECT_GT(seen.size(), 4); // the trickle gives several steps
    // The file is saved under the proposed name 0_clip.flv and holds exactly the server's
    // generated pattern.
    EXPECT_EQ(dir.read(QStringLiteral("0_clip.flv")), HttpServer::patternBytes(0, size));
    EXPECT_EQ(host.table.text(key, JobTable::Completed), sizeText(ByteCount::fromBytes(size)));
    // Once the job ends, the speed column is reset to " - ".
    EXPECT_EQ(host.table.text(key, JobTable::Speed), QStringLiteral(" - "));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
    // The ended job releases its slot, and its window is no longer registered as working.
    EXPECT_EQ(host.sched.workingForm(key), nullptr);
}

TEST_F(DownloadJob, ConvertsAfterTheDownloadAndDeletesTheOriginal) {
    TempDir media;
    ASSERT_TRUE(makeClip(media.file(QStringLiteral("clip.flv"))));
    // Serving the media folder as root makes /clip.flv return the real clip. The offered size of
    // 100000 is only a guess, and it is replaced below.
    server.setRoot(media.path());
    host.deleteOriginal = true;

    QPointer<frmDownload> w = offer(QStringLiteral("/clip.flv"), 100000);
    // setListText selects the format entry whose text matches.
    frmDownload::setListText(w->ComboConvertType, QStringLiteral("MPEG-4 Video (*.mp4)"));
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Finished! "); }, 60000))
        << host.status(key).toStdString() << " " << host.table.note(key).toStdString();

    EXPECT_TRUE(host.statuses[key].filter(QStringLiteral("Converting (")).size() >= 1);
    const QString name = host.table.text(key, JobTable::Name);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4"))) << name.toStdString();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // With deleteOriginal set, only the converted file is left. Its real size replaces the offered
    // size in both the Size and Completed columns.
    EXPECT_EQ(files, QStringList{name});
    const QString size = sizeText(ByteCount::fromBytes(QFileInfo(dir.file(name)).size()));
    EXPECT_EQ(host.table.text(key, JobTable::Size), size);
    EXPECT_EQ(host.table.text(key, JobTable::Completed), size);
    // The OrignalName column keeps the name the download had before conversion.
    EXPECT_EQ(host.table.text(key, JobTable::OrignalName), QStringLiteral("0_clip.flv"));
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

TEST_F(DownloadJob, OneSlotQueuesTheSecondJobAndAFailedTransferGivesItsSlotBack) {
    // With 0 there is a single slot, so the second job has to wait.
    host.sched.AllowedProcess = 0;
    // The first transfer is dropped by the server after 500000 of its 2000000 bytes.
    serve(QStringLiteral("/v/first.flv"), 2000000, 40000, 500000); // the server drops it
    serve(QStringLiteral("/v/second.flv"), 1000000, 100000);
    serve(QStringLiteral("/v/third.flv"), 500000);

    offer(QStringLiteral("/v/first.flv"), 2000000)->CmdStartDownload->click();
    const QString first = host.lastKey();
    offer(QStringLiteral("/v/second.flv"), 1000000)->CmdStartDownload->click();
    const QString second = host.lastKey();
    ASSERT_NE(first, second);
    EXPECT_EQ(host.status(second), QStringLiteral("Pending..."));
    EXPECT_EQ(host.sched.ProcessCount, 1);

    ASSERT_TRUE(waitFor([&] { return host.status(first) == QLatin1String("Cancelled!"); }, 20000))
        << host.status(first).toStdString();
    // A failed transfer ends as "Cancelled!" with the speed reset and a reason in the note.
    EXPECT_EQ(host.table.text(first, JobTable::Speed), QStringLiteral(" - "));
    EXPECT_FALSE(host.table.note(first).isEmpty());

    // The waiting job got the slot and runs to its end; then a third one runs at once.
    ASSERT_TRUE(waitFor([&] { return host.status(second) == QLatin1String("Finished! "); }, 20000))
        << host.status(second).toStdString();
    // Index 0 is "Pending...", so the queued job's own start shows as the second status.
    EXPECT_EQ(host.statuses[second].value(1), QStringLiteral("Connectting..."));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    // With the slot free again, a new job starts at once instead of queueing.
    offer(QStringLiteral("/v/third.flv"), 500000)->CmdStartDownload->click();
    const QString third = host.lastKey();
    ASSERT_TRUE(waitFor([&] { return host.status(third) == QLatin1String("Finished! "); }, 20000));
    EXPECT_EQ(host.status(first), QStringLiteral("Cancelled!"));
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

TEST_F(DownloadJob, AFailedConversionKeepsTheDownloadAndGivesItsSlotBack) {
    HttpServer::Response junk;
    // The 200000 bytes are all 'j', which the encoder rejects.
    junk.body = QByteArray(200000, 'j'); // not a media file: the encoder gives up
    server.setResponse(QStringLiteral("/v/junk.flv"), junk);
    host.deleteOriginal = true;
    QPointer<frmDownload> w = offer(QStringLiteral("/v/junk.flv"), 200000);
    frmDownload::setListText(w->ComboConvertType, QStringLiteral("MPEG-4 Video (*.mp4)"));
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Cancelled!"); }, 60000))
        << host.status(key).toStdString();
    EXPECT_FALSE(host.table.note(key).isEmpty());
    EXPECT_EQ(host.table.text(key, JobTable::Speed), QStringLiteral(" - "));
    // Even with deleteOriginal set, a failed conversion keeps the downloaded file untouched.
    EXPECT_EQ(dir.read(QStringLiteral("0_junk.flv")), junk.body);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
}

TEST_F(DownloadJob, ARestartedRowDownloadsAgainUnderItsOriginalName) {
    serve(QStringLiteral("/v/again.flv"), 700000);
    // The row is added but not started, so it shows "Cancelled!".
    const QString key = accept(QStringLiteral("/v/again.flv"), 700000, false);
    ASSERT_EQ(host.status(key), QStringLiteral("Cancelled!"));
    // The row is given a different name and size, and a stale 900000-byte file is placed under the
    // original name, to show that a restart ignores them.
    host.table.setName(key, QStringLiteral("renamed.mp4"));
    host.table.setText(key, JobTable::Size, QStringLiteral("1.00MB"));
    ASSERT_TRUE(dir.write(QStringLiteral("0_again.flv"), QByteArray(900000, 'o')));

    // Restarting row 0 downloads again under 0_again.flv, overwrites the stale file instead of
    // taking a "(1)" name, and resets the size from the server's 700000 bytes.
    frmDownload::restartRow(host, 0);
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Finished! "); }));
    EXPECT_EQ(host.table.text(key, JobTable::Name), QStringLiteral("0_again.flv"));
    EXPECT_EQ(host.table.text(key, JobTable::Size), sizeText(ByteCount::fromBytes(700000)));
    EXPECT_EQ(dir.read(QStringLiteral("0_again.flv")), HttpServer::patternBytes(0, 700000));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// Every address ending in /video.flv proposes the same name; with "Rename", a name that another
// job of the list is still to write is taken as surely as a file on disk.
TEST_F(DownloadJob, JobsThatDeriveOneNameNeverShareAFile) {
    // One slot, so each later job waits and is named while the earlier ones are still unfinished.
    host.sched.AllowedProcess = 0;
    const QStringList folders = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QStringList keys;
    for (const QString& folder : folders) {
        HttpServer::Response r;
        r.body = QByteArray(300000, folder.at(0).toLatin1());
        r.trickleBytes = 30000;
        if (folder == QLatin1String("b"))
            r.dropAfter = 100000; // the second transfer fails part way
        server.setResponse(QLatin1Char('/') + folder + QStringLiteral("/video.flv"), r);
        offer(QLatin1Char('/') + folder + QStringLiteral("/video.flv"), 300000)
            ->CmdStartDownload->click();
        keys << host.lastKey();
    }
    const auto ended = [&](const QString& key) {
        return host.status(key) == QLatin1String("Finished! ") ||
               host.status(key) == QLatin1String("Cancelled!");
    };
    // All three must reach an end state before the names are compared.
    ASSERT_TRUE(waitFor([&] { return ended(keys[0]) && ended(keys[1]) && ended(keys[2]); }, 30000));
    QStringList names;
    for (const QString& key : keys)
        names << host.table.text(key, JobTable::Name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("0_video.flv"), QStringLiteral("0_video(1).flv"),
                                  QStringLiteral("0_video(2).flv")}));
    EXPECT_EQ(host.status(keys[1]), QStringLiteral("Cancelled!"));
    EXPECT_EQ(dir.read(names[0]), QByteArray(300000, 'a'));
    EXPECT_EQ(dir.read(names[2]), QByteArray(300000, 'c'));
}

// A download added without starting it can still be started: a later address of the same name
// gets another one, or starting the first would replace the second's file. The same address
// again takes the name it left.
TEST_F(DownloadJob, ADownloadNotYetStartedKeepsItsName) {
    serve(QStringLiteral("/a/video.flv"), 300000);
    serve(QStringLiteral("/b/video.flv"), 400000);
    const QString first = accept(QStringLiteral("/a/video.flv"), 300000, false);
    ASSERT_EQ(host.status(first), QStringLiteral("Cancelled!"));

    const QString second = accept(QStringLiteral("/b/video.flv"), 400000, true);
    ASSERT_TRUE(waitFor([&] { return host.status(second) == QLatin1String("Finished! "); }));
    EXPECT_EQ(host.table.text(second, JobTable::Name), QStringLiteral("0_video(1).flv"));

    const QString again = accept(QStringLiteral("/a/video.flv"), 300000, false);
    EXPECT_EQ(host.table.text(again, JobTable::Name), QStringLiteral("0_video.flv"));

    frmDownload::restartRow(host, host.table.rowOf(first));
    ASSERT_TRUE(waitFor([&] { return host.status(first) == QLatin1String("Finished! "); }));
    EXPECT_EQ(dir.read(QStringLiteral("0_video.flv")), HttpServer::patternBytes(0, 300000));
    EXPECT_EQ(dir.read(QStringLiteral("0_video(1).flv")), HttpServer::patternBytes(0, 400000));
}

// "Overwrite" replaces a file that was there before the job, never one that another unfinished
// job writes: offers of three addresses that derive one name get three files, each its own
// source's bytes, whether three slots run them together or one slot takes them in turn.
TEST_F(DownloadJob, OverwriteNeverLetsTwoUnfinishedJobsShareAFile) {
    // The collision policy is set to overwrite instead of rename.
    host.rename = false;
    const QStringList names = {QStringLiteral("0_video.flv"), QStringLiteral("0_video(1).flv"),
                               QStringLiteral("0_video(2).flv")};
    // The same checks run with three slots running the jobs together, then with one slot taking
    // them in turn.
    for (const int jobsAtOnce : {3, 1}) {
        SCOPED_TRACE(jobsAtOnce);
        host.sched.AllowedProcess = jobsAtOnce - 1;
        // A file that existed before the jobs: the first job may replace it, but the later ones
        // must not share its name.
        ASSERT_TRUE(dir.write(names[0], "there before"));
        QStringList keys;
        for (const char source : {'a', 'b', 'c'}) {
            HttpServer::Response r;
            r.body = QByteArray(300000, source);
            r.trickleBytes = 30000;
            // The pass number is in the path, for example "/a3/video.flv" then "/a1/video.flv", so
            // each pass offers fresh addresses.
            const QString path =
                QStringLiteral("/%1%2/video.flv").arg(QLatin1Char(source)).arg(jobsAtOnce);
            server.setResponse(path, r);
            keys << accept(path, 300000, true);
        }
        ASSERT_TRUE(waitFor([&] { return ended(keys[0]) && ended(keys[1]) && ended(keys[2]); }));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(host.status(keys[i]), QStringLiteral("Finished! "));
            EXPECT_EQ(host.table.text(keys[i], JobTable::Name), names[i]);
            // Job i must hold 300000 bytes of 'a' + i, so 'a', 'b' and 'c' for the three jobs.
            EXPECT_TRUE(dir.read(names[i]) == QByteArray(300000, char('a' + i))) << i;
        }
        QStringList left = files();
        left.sort();
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(left, expected) << "nothing else, no partial file";
        // Removing the rows and files lets the second pass start from the same state as the first;
        // rows still in the table would keep holding their names.
        while (host.table.count() > 0) {
            host.table.select(0);
            host.table.removeSelected();
        }
        for (const QString& name : names)
            QFile::remove(dir.file(name));
    }
}

// A converted file never takes a name that an unfinished download will write, or that
// download's last step, the rename of its partial file, would replace the converted file: not
// after a download (its original deleted after conversion), nor from the convert window.
TEST_F(DownloadJob, AConversionNeverTakesTheNameOfAnUnfinishedDownload) {
    const QString mp4 = QStringLiteral("MPEG-4 Video (*.mp4)");
    TempDir media;
    ASSERT_TRUE(makeClip(media.file(QStringLiteral("clip.flv"))));
    server.setRoot(media.path());
    // Two downloads whose proposed name clashes with the clip's converted name.
    serve(QStringLiteral("/b/clip.mp4"), 400000, 20000);
    serve(QStringLiteral("/c/clip.mp4"), 400000, 20000);
    // A file the user owns under the plain converted name, which no job may overwrite.
    ASSERT_TRUE(dir.write(QStringLiteral("0_clip.mp4"), "the user's own file"));
    host.deleteOriginal = true;

    // One slot: the download of the clip is converted while the other one waits with its name.
    host.sched.AllowedProcess = 0;
    QPointer<frmDownload> w = offer(QStringLiteral("/clip.flv"), 100000);
    frmDownload::setListText(w->ComboConvertType, mp4);
    w->CmdStartDownload->click();
    const QString converted = host.lastKey();
    // Since 0_clip.mp4 exists, the queued download reserves 0_clip(1).mp4, so the conversion must
    // avoid both names.
    const QString waiting = accept(QStringLiteral("/b/clip.mp4"), 400000, true);
    ASSERT_EQ(host.status(waiting), QStringLiteral("Pending..."));
    ASSERT_EQ(host.table.text(waiting, JobTable::Name), QStringLiteral("0_clip(1).mp4"));
    ASSERT_TRUE(waitFor([&] { return ended(converted) && ended(waiting); }, 60000));

    // Two slots: the convert window converts a file while a download of that name runs.
    host.sched.AllowedProcess = 1;
    // Earlier, deleteOriginal removed the downloaded 0_clip.flv, so the copy can be made under
    // that name.
    ASSERT_TRUE(QFile::copy(media.file(QStringLiteral("clip.flv")),
                            dir.file(QStringLiteral("0_clip.flv"))));
    const QString running = accept(QStringLiteral("/c/clip.mp4"), 400000, true);
    ASSERT_FALSE(ended(running));
    QPointer<frmConvertnew> c = frmConvertnew::open(host, dir.file(QStringLiteral("0_clip.flv")));
    c->setConvertType(mp4);
    c->btnConvert->click();
    // Starting a conversion from the convert window adds a row of its own, which lastKey returns.
    const QString windowed = host.lastKey();
    ASSERT_TRUE(waitFor([&] { return ended(running) && ended(windowed); }, 60000));

    QSet<QString> names;
    for (const QString& key : {converted, waiting, running, windowed}) {
        const QString name = host.table.text(key, JobTable::Name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(host.status(key), QStringLiteral("Finished! "));
        names << name;
        const QByteArray bytes = dir.read(name);
        if (key == waiting || key == running) {
            EXPECT_TRUE(bytes == HttpServer::patternBytes(0, 400000));
        } else {
            // Bytes 4 to 7 of an MP4 file hold its "ftyp" box type.
            EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp")) << "an MP4 file";
        }
    }
    // Four distinct names mean no two jobs wrote the same file.
    EXPECT_EQ(names.size(), 4);
    EXPECT_EQ(dir.read(QStringLiteral("0_clip.mp4")), QByteArray("the user's own file"));
}

// An encoder that is there but cannot be started ends its job with the reason, and the queue
// goes on.
TEST_F(DownloadJob, AConversionWhoseEncoderCannotStartEndsTheJobAndTheNextOneRuns) {
    TempDir program;
    // The encoder file exists but cannot be run; the note below must report that it could not be
    // started.
    ASSERT_TRUE(program.write(QStringLiteral("avformat.dll"), "not a program")); // no x bit
    // Pointing the app path at this folder makes the job look for the encoder there.
    setAppPath(program.folder());
    host.sched.AllowedProcess = 0;
    serve(QStringLiteral("/v/convert.flv"), 200000);
    serve(QStringLiteral("/v/next.flv"), 300000);
    QPointer<frmDownload> w = offer(QStringLiteral("/v/convert.flv"), 200000);
    frmDownload::setListText(w->ComboConvertType, QStringLiteral("MPEG-4 Video (*.mp4)"));
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    offer(QStringLiteral("/v/next.flv"), 300000)->CmdStartDownload->click();
    const QString next = host.lastKey();
    EXPECT_EQ(host.status(next), QStringLiteral("Pending..."));

    ASSERT_TRUE(waitFor([&] { return host.status(next) == QLatin1String("Finished! "); }, 30000))
        << host.status(key).toStdString() << " / " << host.status(next).toStdString();
    EXPECT_EQ(host.status(key), QStringLiteral("Cancelled!"));
    EXPECT_TRUE(host.table.note(key).contains(QStringLiteral("could not be started")))
        << host.table.note(key).toStdString();
    EXPECT_EQ(host.table.text(key, JobTable::Speed), QStringLiteral(" - "));
    // The download is kept under its original name even though the conversion never ran.
    EXPECT_EQ(dir.read(host.table.text(key, JobTable::OrignalName)),
              HttpServer::patternBytes(0, 200000));
    // Only the downloads: nothing under the name the conversion would have had.
    QStringList downloads = {host.table.text(key, JobTable::OrignalName),
                             host.table.text(next, JobTable::Name)};
    downloads.sort();
    // The folder holds just the two downloads and no file under the name the conversion would have
    // taken.
    EXPECT_EQ(files(), downloads);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
}

// A job that ends hands its slot to the waiting one, whose start may let events run (here the
// test's own row starter does). A Delete of the ended job given meanwhile must find a closed
// window, not free one whose handler is still running.
TEST_F(DownloadJob, ADeleteDuringTheNextJobsStartFindsTheEndedJobClosed) {
    // Both ways for the first job to end, finishing and failing, must hand the slot over the same
    // way.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the first job fails" : "the first job finishes");
        host.sched.AllowedProcess = 0;
        // JobCommands supplies the Delete used during the next job's start.
        JobCommands commands(host, {});
        // The tag keeps each pass's addresses distinct.
        const QString tag = fails ? QStringLiteral("f") : QStringLiteral("s");
        serve(QStringLiteral("/v/first%1.flv").arg(tag), 400000, 40000, fails ? 200000 : -1);
        serve(QStringLiteral("/v/second%1.flv").arg(tag), 300000);
        offer(QStringLiteral("/v/first%1.flv").arg(tag), 400000)->CmdStartDownload->click();
        const QString first = host.lastKey();
        offer(QStringLiteral("/v/second%1.flv").arg(tag), 300000)->CmdStartDownload->click();
        const QString second = host.lastKey();
        ASSERT_EQ(host.status(second), QStringLiteral("Pending..."));

        bool deleted = false;
        // Replaces how the scheduler starts the waiting row. On the first call, a nested event
        // loop runs for 300 ms, and a zero-delay timer inside it selects and deletes the ended job
        // while the slot handover is still under way.
        host.sched.setRowStarter([&](int row) {
            if (!deleted) {
                deleted = true;
                // Events keep running for a while, as during a transfer; the user's Delete is
                // one of them.
                QEventLoop loop;
                QTimer::singleShot(0, &loop, [&] {
                    host.selectKey(first);
                    commands.Delete();
                });
                QTimer::singleShot(300, &loop, &QEventLoop::quit);
                loop.exec();
            }
            // The waiting row is started only if it is still in the table and still pending;
            // otherwise it would be started twice.
            const int at = host.table.rowOf(second);
            if (at >= 0 && host.status(second) == QLatin1String("Pending..."))
                frmDownload::restartRow(host, at);
            (void)row;
        });
        ASSERT_TRUE(
            waitFor([&] { return host.status(second) == QLatin1String("Finished! "); }, 30000))
            << host.status(first).toStdString() << " / " << host.status(second).toStdString();
        EXPECT_TRUE(deleted);
        // The delete took effect, and it left no slot or working window behind.
        EXPECT_FALSE(host.table.contains(first));
        EXPECT_EQ(host.sched.ProcessCount, 0);
        EXPECT_EQ(host.sched.workingCount(), 0);
        // The rows are cleared so the next pass starts with an empty table.
        while (host.table.count() > 0) {
            host.table.select(0);
            host.table.removeSelected();
        }
    }
}

} // namespace
