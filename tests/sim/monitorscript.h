#pragma once
// A monitor written by hand for the simulator's tests: it frames, masks and waits the way the
// real monitor does, but shares no code with it, so a fault in either shows up against the other.

#include "sim/simdevice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>

// Where the bytes go: the model in-process (simulated clock) or kamet-sim on a pty (real clock).
class MonitorLine {
  public:
    virtual ~MonitorLine() = default;
    virtual void send(const QByteArray& bytes) = 0;
    // Collect until at least n bytes arrived or timeoutMs passed; returns everything collected.
    virtual QByteArray receive(int n, int timeoutMs) = 0;
    // Collect until nothing arrived for quietMs (at most limitMs in all).
    virtual QByteArray drain(int quietMs, int limitMs) = 0;
};

class InProcessLine final : public MonitorLine {
  public:
    explicit InProcessLine(SimDevice& device, uint32_t startMs = 1000)
        : m_dev(device), m_now(startMs) {}
    void send(const QByteArray& bytes) override { m_dev.write(bytes, m_now); }
    QByteArray receive(int n, int timeoutMs) override;
    QByteArray drain(int quietMs, int limitMs) override;
    void advance(uint32_t ms);
    uint32_t now() const { return m_now; }

  private:
    SimDevice& m_dev;
    uint32_t m_now;
};

class ScriptedMonitor {
  public:
    explicit ScriptedMonitor(MonitorLine& line) : m_line(line) {}

    static QByteArray frame(uint8_t code, const QByteArray& payload, uint8_t mask = 0);

    // Command 1 then command 2. Returns false (with a reason in error()) on any mismatch.
    bool identify();
    // Command 3 with the payload masked; waits for n bytes; the answer unmasked.
    QByteArray ecu(const QByteArray& payload, int n, int timeoutMs = 400);
    // The stop byte, then everything until the line is quiet; true when 0xCF was among it.
    bool stop();
    uint8_t e(int i) const { return table[size_t(i)]; }
    QByteArray unmask(QByteArray bytes) const;

    QString error() const { return m_error; }

    QByteArray serial;
    uint8_t firmware = 0, txMask = 0, rxMask = 0;
    std::array<uint8_t, 32> table{};

  private:
    bool fail(const QString& why) {
        m_error = why;
        return false;
    }
    MonitorLine& m_line;
    QString m_error;
};

// The frames (0xFF, n, data) found in a byte stream, in order; bytes between them are skipped.
QList<QByteArray> framesIn(const QByteArray& bytes, int length);
QString hex(const QByteArray& bytes);

// The whole conversation the monitor has with an adapter and ECU configured as `config`:
// identification, wake-up, part number, probes, capacity, a stream, stop, fault codes (read,
// clear, read) and active tests. Reports through QTest; check QTest::currentTestFailed().
void runMonitorSession(MonitorLine& line, const SimConfig& config);
