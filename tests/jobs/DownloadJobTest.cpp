#include "download/SizeText.h"
#include "jobs/JobHost.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobTable.h"
#include "jobs/OfferRegistry.h"
#include "jobs/frmDownload.h"
#include "startup/AppPath.h"
#include "tests/fixtures/HttpServer.h"
#include "tests/fixtures/TestSupport.h"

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

#include <gtest/gtest.h>

using testsupport::HttpServer;
using testsupport::TempDir;
using testsupport::waitFor;

namespace {

// The main window as a job window sees it, with plain values.
class TestHost : public JobHost {
public:
    TestHost() {
        sched.AllowedProcess = 2;
        sched.setRowStarter([this](int row) { frmDownload::restartRow(*this, row); });
        QObject::connect(&table, &JobTable::dataChanged, [this](const QModelIndex& at) {
            if (at.column() == JobTable::Status)
                statuses[table.keyAt(at.row())].append(table.textAt(at.row(), JobTable::Status));
        });
    }

    JobTable& jobTable() override { return table; }
    JobScheduler& scheduler() override { return sched; }
    OfferRegistry& offers() override { return popUrls; }
    QString downloadPath() const override { return path; }
    QStringList folderHistory() const override { return history; }
    void setFolderHistory(const QStringList& folders) override { history = folders; }
    std::optional<bool> downloadImmediately() const override { return immediately; }
    void setDownloadImmediately(bool on) override { immediately = on; }
    bool renameExistingFile() const override { return rename; }
    bool deleteOriginalFile() const override { return deleteOriginal; }
    QString defaultLocation() const override { return path; }
    void showJobList() override {}
    void listviewDownload_ItemClick() override { ++itemClicks; }
    void listviewDownload_Click() override {}
    void focusJobList() override {}
    void jobStarted() override {}
    void ReSetBtnState() override {}

    QString status(const QString& key) const { return table.text(key, JobTable::Status); }
    QString lastKey() const { return table.keyAt(table.count() - 1); }

    JobTable table;
    JobScheduler sched{table};
    OfferRegistry popUrls;
    QString path;
    QStringList history;
    std::optional<bool> immediately;
    bool rename = true;
    bool deleteOriginal = false;
    int itemClicks = 0;
    QHash<QString, QStringList> statuses;
};

class DownloadJob : public ::testing::Test {
protected:
    void SetUp() override {
        setAppPath(testsupport::binDir());
        ASSERT_TRUE(server.listen());
        host.path = dir.folder();
        host.history = {dir.folder(), QStringLiteral("Clear")};
    }
    void TearDown() override {
        // Windows that are still open or waiting for deletion go before the host they use.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<frmDownload*>(w))
                delete w;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setAppPath(QString());
    }

    // An offer for the address, as the main window opens it.
    QPointer<frmDownload> offer(const QString& path, qint64 size) {
        return frmDownload::offer(host, ByteCount::fromBytes(size), server.url(path), QString());
    }

    // Serves `size` bytes at `path`, slowly enough to give many progress notifications.
    void serve(const QString& path, qint64 size, int trickle = 0, qint64 dropAfter = -1) {
        HttpServer::Response r;
        r.generatedSize = size;
        r.trickleBytes = trickle;
        r.dropAfter = dropAfter;
        server.setResponse(path, r);
    }

    TempDir dir;
    HttpServer server;
    TestHost host;
};

TEST_F(DownloadJob, OfferWindowProposesNameAndFormatAndCancelsLikeCancel) {
    QPointer<frmDownload> w = offer(QStringLiteral("/v/holiday_video.flv"), 5242880);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Creat New Download"));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->windowFlags() & Qt::Tool, Qt::Tool);
    EXPECT_TRUE(w->CmdStartDownload->isDefault());
    EXPECT_EQ(w->txtSaveName->text(), QStringLiteral("0__video")); // host 127.0.0.1
    EXPECT_EQ(w->txtSaveNameTag, QStringLiteral("flv"));
    EXPECT_EQ(w->ComboConvertType->currentText(),
              QStringLiteral("Original Format(No Conversion)(*.flv)"));
    EXPECT_EQ(w->lblFileSize->text(), fileSizeText(ByteCount::fromBytes(5242880)));
    EXPECT_TRUE(w->lblDiskSpace->text().startsWith(QStringLiteral("Disk Space:")));
    EXPECT_EQ(w->ComboTargetPath->currentText(), dir.folder());
    EXPECT_TRUE(host.popUrls.containsUrl(server.url(QStringLiteral("/v/holiday_video.flv"))));

    // Escape presses "Cancel".
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &escape);
    EXPECT_EQ(host.popUrls.count(), 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));

    // The close box as well: the address may be offered again.
    w = offer(QStringLiteral("/v/other.flv"), 5242880);
    ASSERT_EQ(host.popUrls.count(), 1);
    w->close();
    EXPECT_EQ(host.popUrls.count(), 0);
    EXPECT_EQ(host.table.count(), 0);

    // An audio address gets the audio formats only, after its own format.
    w = offer(QStringLiteral("/m/SONG.MP3"), 5242880);
    EXPECT_EQ(w->ComboConvertType->count(), 5);
    EXPECT_EQ(w->ComboConvertType->itemText(0),
              QStringLiteral("Original Format(No Conversion)(*.mp3)"));
    EXPECT_EQ(w->ComboConvertType->itemText(1), QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
    w->CmdCancelDownload->click();
}

TEST_F(DownloadJob, FolderListBrowseAndClear) {
    QPointer<frmDownload> w = offer(QStringLiteral("/v/clip.flv"), 5242880);
    TempDir other;
    w->chooseFolder = [&](QWidget*) {
        return QStringLiteral(" ") + other.path() + QLatin1Char(' ');
    };
    w->BtnBrowse->click();
    EXPECT_EQ(w->ComboTargetPath->currentText(), other.folder());
    EXPECT_EQ(host.history, (QStringList{other.folder(), dir.folder(), QStringLiteral("Clear")}));

    // A cancelled browse falls back to the default location.
    w->chooseFolder = [](QWidget*) { return QString(); };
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
    ASSERT_TRUE(dir.write(QStringLiteral("clip.flv"), "x"));
    ASSERT_TRUE(dir.write(QStringLiteral("clip(1).flv"), "x"));
    QPointer<frmDownload> w = offer(QStringLiteral("/v/clip.flv"), 5242880);
    w->txtSaveName->setText(QStringLiteral("clip"));
    w->Check_downloadnow->setChecked(false);
    // Return presses "Download".
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);

    ASSERT_EQ(host.table.count(), 1);
    const QString key = host.lastKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("Key")));
    EXPECT_EQ(host.table.selectedRow(), 0);
    const QString name = QStringLiteral("clip(2).flv");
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
    for (int c = 0; c < JobTable::ColumnCount; ++c)
        EXPECT_EQ(host.table.text(key, c), expected[c]) << JobTable::headerText(c).toStdString();
    EXPECT_EQ(host.immediately, std::optional<bool>(false));
    EXPECT_EQ(host.popUrls.count(), 0);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
    // No transfer was started.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloadJob, RunsThroughItsStatusesToAFinishedFile) {
    const qint64 size = 3000000;
    serve(QStringLiteral("/v/clip.flv"), size, 60000);
    QPointer<frmDownload> w = offer(QStringLiteral("/v/clip.flv"), size);
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    EXPECT_EQ(host.sched.workingForm(key), w.data());
    EXPECT_EQ(host.sched.ProcessCount, 1);
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Finished! "); }, 20000))
        << host.status(key).toStdString();

    const QStringList seen = host.statuses[key];
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), QStringLiteral("Connectting..."));
    int last = 0;
    for (int i = 1; i < seen.size() - 1; ++i) {
        ASSERT_TRUE(seen[i].startsWith(QStringLiteral("Downloading ("))) << seen[i].toStdString();
        const int percent = seen[i].mid(13).chopped(2).toInt();
        EXPECT_GE(percent - last, 2) << seen[i].toStdString();
        last = percent;
    }
    EXPECT_GT(seen.size(), 4); // the trickle gives several steps
    EXPECT_EQ(dir.read(QStringLiteral("0_clip.flv")), HttpServer::patternBytes(0, size));
    EXPECT_EQ(host.table.text(key, JobTable::Completed), sizeText(ByteCount::fromBytes(size)));
    EXPECT_EQ(host.table.text(key, JobTable::Speed), QStringLiteral(" - "));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
    EXPECT_EQ(host.sched.workingForm(key), nullptr);
}

TEST_F(DownloadJob, ConvertsAfterTheDownloadAndDeletesTheOriginal) {
    TempDir media;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=2:size=160x120:rate=10"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=duration=2:sample_rate=22050"), QStringLiteral("-c:v"),
                  QStringLiteral("flv"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                  media.file(QStringLiteral("clip.flv"))});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    server.setRoot(media.path());
    host.deleteOriginal = true;

    QPointer<frmDownload> w = offer(QStringLiteral("/clip.flv"), 100000);
    frmDownload::setListText(w->ComboConvertType, QStringLiteral("MPEG-4 Video (*.mp4)"));
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Finished! "); }, 60000))
        << host.status(key).toStdString() << " " << host.table.note(key).toStdString();

    EXPECT_TRUE(host.statuses[key].filter(QStringLiteral("Converting (")).size() >= 1);
    const QString name = host.table.text(key, JobTable::Name);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4"))) << name.toStdString();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(files, QStringList{name});
    const QString size = sizeText(ByteCount::fromBytes(QFileInfo(dir.file(name)).size()));
    EXPECT_EQ(host.table.text(key, JobTable::Size), size);
    EXPECT_EQ(host.table.text(key, JobTable::Completed), size);
    EXPECT_EQ(host.table.text(key, JobTable::OrignalName), QStringLiteral("0_clip.flv"));
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

TEST_F(DownloadJob, OneSlotQueuesTheSecondJobAndAFailedTransferGivesItsSlotBack) {
    host.sched.AllowedProcess = 0;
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
    EXPECT_EQ(host.table.text(first, JobTable::Speed), QStringLiteral(" - "));
    EXPECT_FALSE(host.table.note(first).isEmpty());

    // The waiting job got the slot and runs to its end; then a third one runs at once.
    ASSERT_TRUE(waitFor([&] { return host.status(second) == QLatin1String("Finished! "); }, 20000))
        << host.status(second).toStdString();
    EXPECT_EQ(host.statuses[second].value(1), QStringLiteral("Connectting..."));
    EXPECT_EQ(host.sched.ProcessCount, 0);
    offer(QStringLiteral("/v/third.flv"), 500000)->CmdStartDownload->click();
    const QString third = host.lastKey();
    ASSERT_TRUE(waitFor([&] { return host.status(third) == QLatin1String("Finished! "); }, 20000));
    EXPECT_EQ(host.status(first), QStringLiteral("Cancelled!"));
    EXPECT_EQ(host.sched.ProcessCount, 0);
}

TEST_F(DownloadJob, AFailedConversionKeepsTheDownloadAndGivesItsSlotBack) {
    HttpServer::Response junk;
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
    EXPECT_EQ(dir.read(QStringLiteral("0_junk.flv")), junk.body);
    EXPECT_EQ(host.sched.ProcessCount, 0);
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }, 2000));
}

TEST_F(DownloadJob, ARestartedRowDownloadsAgainUnderItsOriginalName) {
    serve(QStringLiteral("/v/again.flv"), 700000);
    QPointer<frmDownload> w = offer(QStringLiteral("/v/again.flv"), 700000);
    w->Check_downloadnow->setChecked(false);
    w->CmdStartDownload->click();
    const QString key = host.lastKey();
    ASSERT_EQ(host.status(key), QStringLiteral("Cancelled!"));
    host.table.setName(key, QStringLiteral("renamed.mp4"));
    host.table.setText(key, JobTable::Size, QStringLiteral("1.00MB"));
    ASSERT_TRUE(dir.write(QStringLiteral("0_again.flv"), QByteArray(900000, 'o')));

    frmDownload::restartRow(host, 0);
    ASSERT_TRUE(waitFor([&] { return host.status(key) == QLatin1String("Finished! "); }));
    EXPECT_EQ(host.table.text(key, JobTable::Name), QStringLiteral("0_again.flv"));
    EXPECT_EQ(host.table.text(key, JobTable::Size), sizeText(ByteCount::fromBytes(700000)));
    EXPECT_EQ(dir.read(QStringLiteral("0_again.flv")), HttpServer::patternBytes(0, 700000));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

} // namespace
