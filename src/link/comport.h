#pragma once
// The serial link: a Kamet adapter on a serial port, 9600 8N1, no flow control.

#include "link/link.h"

#include <QSerialPort>
#include <array>
#include <utility>

class TECUComPort final : public QObject, public TECULink {
    Q_OBJECT
  public:
    TECUComPort();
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

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    int write(const uint8_t* data, int n) override;

    bool SetDTR(bool on);
    bool SetRTS(bool on);
    bool SetBreak(bool on);
    void PrepareLines() override;
    void BreakPulse() override;
    void Drain() override { receiveHandler(); }

  private:
    void receiveHandler();
    void onError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    std::array<char, 2048> m_readBuffer{};
    QString m_portName = QStringLiteral("COM1");
    bool m_open = false;
    bool m_lostPending = false;
};
