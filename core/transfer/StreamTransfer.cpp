#include "core/transfer/StreamTransfer.h"

#include "core/transfer/CDOSOutputs.h"
#include "core/transfer/DownloaderIII.h"
#include "core/transfer/NetworkProxy.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include <chrono>

namespace {

// A header value of the browser goes to ffmpeg as one argument; a line break in it would add
// headers of its own to every request ffmpeg makes.
QString headerValue(const QByteArray& value) {
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return QString();
    }
    return QString::fromLatin1(value);
}

} // namespace

StreamTransfer::StreamTransfer(QObject* parent)
    : QObject(parent), m_runner(new CDOSOutputs(this)), m_clock([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      }),
      m_finishDeadline(new QTimer(this)) {
    m_finishDeadline->setSingleShot(true);
    // ffmpeg did not end in time: what it wrote is not a closed file, and goes as the run ends.
    connect(m_finishDeadline, &QTimer::timeout, this, [this] {
        if (m_finishing)
            m_runner->StopProcess();
    });
    connect(m_runner, &CDOSOutputs::ReceiveOutputs, this, &StreamTransfer::onOutput);
    connect(m_runner, &CDOSOutputs::CommandOver, this, &StreamTransfer::onOver);
}

StreamTransfer::~StreamTransfer() {
    // The runner's own destructor kills a child that still runs; what it wrote goes.
    if (m_running)
        removePartial();
}

QString StreamTransfer::ffmpegProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QStringList StreamTransfer::arguments(const QString& url, const StreamJob& job,
                                      const BrowserHeaders& headers, const QString& partialPath) {
    // The user's HTTP proxy, which ffmpeg reaches https addresses through with its own
    // tunnelling protocol; the proxy's address is the user's, never the playlist's.
    const QStringList proxyArgs = proxy::ffmpegArguments(QUrl(url));
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                     QStringLiteral("-loglevel"), QStringLiteral("warning"),
                     QStringLiteral("-nostats"), QStringLiteral("-progress"),
                     QStringLiteral("pipe:1"),
                     // A playlist is outside input: whatever it names, ffmpeg reads nothing but
                     // the network (no local file, no data: address, no other program).
                     QStringLiteral("-protocol_whitelist"),
                     proxyArgs.isEmpty() ? QStringLiteral("http,https,tcp,tls,crypto")
                                         : QStringLiteral("http,https,httpproxy,tcp,tls,crypto"),
                     // A server that stops answering ends the job instead of holding its slot.
                     QStringLiteral("-rw_timeout"), QStringLiteral("30000000")};
    // ffmpeg accepts any certificate unless told otherwise. The option belongs to its TLS layer
    // and is refused as unknown when the address does not use it.
    if (url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        args << QStringLiteral("-tls_verify") << QStringLiteral("1");
    const QString referer = headerValue(headers.Referer);
    if (!referer.isEmpty())
        args << QStringLiteral("-referer") << referer;
    const QString userAgent = headerValue(headers.UserAgent);
    if (!userAgent.isEmpty())
        args << QStringLiteral("-user_agent") << userAgent;
    args << proxyArgs << QStringLiteral("-i") << url;
    for (const QString& map : job.maps)
        args << QStringLiteral("-map") << map;
    args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f")
         << QStringLiteral("mp4") << QStringLiteral("-y") << partialPath;
    return args;
}

void StreamTransfer::BeginDownload(const QString& url, const QString& target, const StreamJob& job,
                                   const BrowserHeaders& headers) {
    if (m_running)
        return;
    m_job = job;
    m_target = target;
    m_partial = target + QStringLiteral(".part");
    m_progress = StreamProgress();
    m_stopped = m_finishing = m_reported = false;
    m_start = m_clock();

    const QString program = ffmpegProgram();
    if (program.isEmpty()) {
        m_reported = true;
        emit Error(QStringLiteral("ffmpeg was not found; it is needed to download streams."));
        return;
    }
    m_running = true;
    if (!m_runner->Start(program, arguments(url, job, headers, m_partial))) {
        // The runner could not start ffmpeg (it has said so in a box).
        m_running = false;
        removePartial();
        m_reported = true;
        emit Error(QStringLiteral("ffmpeg could not be started."));
    }
}

void StreamTransfer::onOutput(const QString& chunk) {
    if (!m_running || m_stopped)
        return;
    if (m_progress.feed(chunk))
        emit Progress(m_progress.bytesWritten(),
                      m_job.live ? -1 : m_progress.percentOf(m_job.duration));
}

int StreamTransfer::speed() const {
    return DownloaderIII::speedOf(m_progress.bytesWritten() * ByteCount::Scale,
                                  m_clock() - m_start);
}

void StreamTransfer::onOver() {
    if (!m_running)
        return;
    m_running = false;
    if (m_finishing) {
        m_finishDeadline->stop();
        // An interrupted ffmpeg exits with a status of its own; the file tells whether it closed
        // the recording. One stopped for being late has not.
        const bool saved =
            QFileInfo(m_partial).size() > 0 && m_runner->exitedNormally() && commit();
        if (!saved)
            removePartial();
        emit Finished(saved);
        return;
    }
    if (m_stopped) {
        removePartial();
        return; // Stop has raised Cancelled
    }
    const bool wrote = QFileInfo(m_partial).size() > 0;
    if (m_runner->exitedNormally() && m_runner->exitCode() == 0 && wrote && commit()) {
        m_reported = true;
        emit Complete(QFileInfo(m_target).size());
        return;
    }
    removePartial();
    m_reported = true;
    emit Error(failureText());
}

QString StreamTransfer::failureText() const {
    const QString line = m_progress.lastLogLine();
    if (!line.isEmpty())
        return line;
    if (m_runner->exitedNormally() && m_runner->exitCode() == 0)
        return QStringLiteral("ffmpeg found nothing to download in the stream.");
    return QStringLiteral("ffmpeg ended with exit code %1.").arg(m_runner->exitCode());
}

void StreamTransfer::Stop() {
    if (!m_running || m_stopped || m_finishing)
        return;
    m_stopped = true;
    m_reported = true;
    m_runner->StopProcess();
    removePartial();
    emit Cancelled(m_progress.bytesWritten());
}

bool StreamTransfer::Finish(int timeoutMs) {
    if (!m_running || m_stopped || m_finishing)
        return false;
    m_finishing = true;
    m_reported = true;
    m_runner->InterruptProcess();
    m_finishDeadline->start(timeoutMs);
    return true;
}

// The target is touched only here, replaced in one step by the complete recording: a failed or
// stopped job leaves the file that was there as it was.
bool StreamTransfer::commit() {
    return std::rename(QFile::encodeName(m_partial).constData(),
                       QFile::encodeName(m_target).constData()) == 0;
}

void StreamTransfer::removePartial() {
    if (!m_partial.isEmpty())
        QFile::remove(m_partial);
}
