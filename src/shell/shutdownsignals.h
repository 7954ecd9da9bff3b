#pragma once
// Termination signals (SIGTERM from `kill` or a system shutdown, SIGINT, SIGHUP when the
// terminal goes away) turned into a Qt signal on the GUI thread, so the program can close in
// order — stop the ECU stream, save settings and the log — instead of dying on the spot.

#include <QObject>

class QSocketNotifier;

namespace kamet {

class ShutdownSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; one object per program. A second signal of the same kind, while the
    // orderly shutdown is still running, ends the program the default way.
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

    // A termination signal has come and waits for the event loop: a long piece of work that
    // runs without the loop (reading a big file) asks this and gives up early.
    static bool Pending();

  signals:
    void requested(int signalNumber);

  private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kamet
