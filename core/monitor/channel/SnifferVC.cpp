#include "SnifferVC.h"

#include "PacketEndpoint.h"
#include "core/settings/AppPath.h"
#include "core/settings/UserMessage.h"
#include "frmMessage.h"

#include <QCoreApplication>

SnifferVC::SnifferVC(QObject* parent, std::unique_ptr<HookLibrary> hook)
    : QObject(parent), m_hook(hook ? std::move(hook) : makeCoreHookLibrary()),
      m_frmMessage(new frmMessage(this)) {
    // The endpoint opens with the message window, before the start timer fires and before the
    // detection lists exist; what arrives while the hook is not running is dropped, so nothing
    // is analysed before the monitor starts or after it stops.
    connect(m_frmMessage, &frmMessage::mOnPacket, this, [this](const Observation& cPacket) {
        if (m_sniffing)
            emit OnPacket(cPacket);
    });
}

SnifferVC::~SnifferVC() {
    if (m_sniffing)
        m_hook->EndHook();
    delete m_frmMessage.data();
}

void SnifferVC::setSniffing(bool value) {
    if (value) {
        m_hook->StartHook(static_cast<qint32>(QCoreApplication::applicationPid()));
        reportStartFailure();
    } else {
        m_hook->EndHook();
        // What the stopped helper left in its connection is not delivered any more.
        if (m_frmMessage)
            m_frmMessage->endpoint()->closeConnectionsOfEndedPeers();
    }
    m_sniffing = value;
    emit SniffingChanged(m_sniffing);
}

void SnifferVC::reportStartFailure() {
    QString reason = m_hook->lastError();
    if (reason.isEmpty() || m_startFailureReported)
        return;
    m_startFailureReported = true;
    // Only the capture is lost: the browser extension still hands on the pages it sees.
    QString text = QStringLiteral("The video monitor cannot watch the network traffic, so no "
                                  "video of plain HTTP pages or RTMP streams will be detected; "
                                  "videos of HTTPS pages are still detected through the browser "
                                  "extension.\n\n%1")
                       .arg(reason.trimmed());
    if (reason.contains(QLatin1String("permission")))
        text += QStringLiteral("\n\nTo allow it, grant the capture helper its permission once, "
                               "as administrator:\n\nsudo setcap cap_net_raw+ep "
                               "\"%1vidmora-capture\"\n\nthen restart the program.")
                    .arg(appPath());
    reportToUser(text, MessageIcon::Critical);
}
