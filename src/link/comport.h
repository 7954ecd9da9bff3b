#pragma once
// The serial link: a Kamet adapter on a serial port, 9600 8N1, no flow control.

#include "link/link.h"

#include <QSerialPort>
#include <utility>

class KametSession;

class TECUComPort final : public QObject, public TECULink {
    Q_OBJECT
  public:
    explicit TECUComPort(KametSession& session);
    ~TECUComPort() override;

    // "COMn" on Linux is /dev/ttyS(n-1); any other name is taken as a device path.
    static QString DevicePath(const QString& portName);
    // Why an open failed and what to tell the user, from what the system reported.
    static std::pair<OpenFailure, QString>
    ClassifyOpenFailure(const QString& path, QSerialPort::SerialPortError error,
                        const QString& errorText, bool exists, bool accessible,
                        const QString& group, bool serialDevice = true);
    // False when the path is plainly no serial device (a file, a folder, a pipe, /dev/null).
    static bool LooksLikeSerialDevice(const QString& path, const QString& errorText);

    QString PortName() const { return m_portName; }
    // Reopens the port when it is open under another name.
    void SetPortName(const QString& name);

    bool Open() override;
    void Close() override;
    bool IsOpen() const override { return m_open; }
    int WriteBytes(const uint8_t* data, int n) override;

    bool SetDTR(bool on);
    bool SetRTS(bool on);
    bool SetBreak(bool on);
    void PrepareLines() override;
    void BreakPulse() override;
    void Drain() override { receiveHandler(); }

  private:
    void receiveHandler();
    void onError(QSerialPort::SerialPortError error);

    KametSession& m_s;
    QSerialPort m_port;
    QString m_portName = QStringLiteral("COM1");
    bool m_open = false;
    bool m_lostPending = false;
};
