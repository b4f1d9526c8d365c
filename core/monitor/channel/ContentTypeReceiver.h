#pragma once

#include <QObject>
#include <QString>

class PacketEndpoint;

// The main window's hidden entry txtContentTypeReceiver: an outside sender (a browser bridge)
// places an address, a line break and a content type into it through the endpoint
// "<runtime folder>/<pid>/txtContentTypeReceiver", which lives as long as this object. Texts are
// UTF-8. Each delivered text raises Change; the main window applies the content type test.
class ContentTypeReceiver : public QObject {
    Q_OBJECT
public:
    static QString endpointName() { return QStringLiteral("txtContentTypeReceiver"); }

    explicit ContentTypeReceiver(QObject* parent = nullptr);
    ~ContentTypeReceiver() override;

    QString txtContentTypeReceiver() const { return m_text; }
    void setTxtContentTypeReceiver(const QString& text);

    PacketEndpoint* endpoint() const { return m_endpoint; }

signals:
    void Change(const QString& text);

private:
    PacketEndpoint* m_endpoint;
    QString m_text;
};
