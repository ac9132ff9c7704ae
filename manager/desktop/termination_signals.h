// SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl-C in a terminal) as a Qt signal on the
// GUI thread, so the desktop program ends through its normal clean-up (buzzer stopped, threads
// joined) instead of dying in the middle of a tick.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tesl {

class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    // One instance at a time; the previous handlers come back when it is destroyed.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void Received(int signalNumber);

  private:
    void Drain();
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tesl
