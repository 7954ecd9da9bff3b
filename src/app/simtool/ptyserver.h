#pragma once
// Serves a SimDevice on a pseudo-terminal: the monitor opens the slave side like a serial port.

#include "sim/simdevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class PtyServer {
  public:
    explicit PtyServer(SimDevice& device) : m_dev(device) {}
    ~PtyServer();

    // Creates the pty (raw, 9600 bit/s) and, when linkPath is not empty, a symlink to its slave.
    bool open(const QString& linkPath, QString* error);
    QString slavePath() const { return m_slave; }
    // Runs until *stopFlag becomes non-zero (set from a signal handler).
    void run(volatile int* stopFlag);
    uint32_t tick() const { return uint32_t(m_clock.elapsed()) + 1000; }

  private:
    void removeLink();
    void flushOut();

    SimDevice& m_dev;
    int m_master = -1;
    QString m_slave;
    QString m_link;
    QByteArray m_pendingOut;
    bool m_hungUp = true;
    QElapsedTimer m_clock;
};
