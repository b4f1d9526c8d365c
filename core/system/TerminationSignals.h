#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal of the event loop, so that the program ends the way its
// Exit does (jobs stopped, encoders ended, unfinished outputs removed) instead of dying mid-write.
// One instance at a time; its destruction puts the previous handlers back.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // Delivered from the event loop, once per signal received.
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
