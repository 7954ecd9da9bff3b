#pragma once
// Serves a SimDevice as the adapter's USB device: the local socket the kamet202 library talks to
// on POSIX systems (request shape in usbbridge/standin.h). Like a USB serial bridge, a read
// holds its answer back for a short latency unless enough bytes are due, so an idle adapter
// costs the polling library next to nothing.

#include "sim/simdevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <string>

class UsbServer {
  public:
    // How long a read waits for bytes before it answers with the status byte alone.
    static constexpr int LatencyMs = 16;

    explicit UsbServer(SimDevice& device) : m_dev(device) {}
    ~UsbServer();

    // Listens on path; a stale socket of an earlier run is replaced, anything else is refused.
    bool open(const QString& path, QString* error);
    QString path() const { return QString::fromStdString(m_path); }
    // Runs until *stopFlag becomes non-zero (set from a signal handler).
    void run(volatile int* stopFlag);
    uint32_t tick() const { return uint32_t(m_clock.elapsed()) + 1000; }

  private:
    void serve(int fd, volatile int* stopFlag);
    QByteArray answer(const uint8_t* request, volatile int* stopFlag);
    void collect();

    SimDevice& m_dev;
    int m_listen = -1;
    std::string m_path;
    QByteArray m_out; // due from the adapter, not yet fetched
    QElapsedTimer m_clock;
};
