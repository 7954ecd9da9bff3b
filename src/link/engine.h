#pragma once
// The engine: one per program. It owns the session (catalogue, protocol state, ring, frame
// processor), the port front end and the sequences that run over it, offers them as commands and
// publishes what happens as typed signals. The main window, the status log, kamet-cli and the
// tests subscribe; the engine never learns who listens, and knows no window, tab or action.

#include "protocol/faultcodes.h"
#include "protocol/seams.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class KametSession;
class TECUPort;
class TickSource;

struct AdapterIdentity {
    QString serial;
    QString firmware;
    uint8_t txMask = 0;
    uint8_t rxMask = 0;
    std::array<uint8_t, 14> commandTable{};
};

struct EcuIdentity {
    uint8_t profile = 0;
    QString partNumber;
    std::vector<int> supported; // TTypeIOPanel kinds the ECU answers for
    int streamCapacity = 0;
};

struct StatusMessage {
    QChar style; // a StatusStyle character; null for a line without one
    QString text;
    int plainPrefix = 0;
    // The line as the status log takes it.
    QString line() const { return style.isNull() ? text : style + text; }
    static StatusMessage fromLine(const QString& line, int plainPrefix);
};

class KametEngine final : public QObject, private IEngineEvents {
    Q_OBJECT
  public:
    // clock: null means the system clock.
    explicit KametEngine(TickSource* clock = nullptr, QObject* parent = nullptr);
    ~KametEngine() override;

    KametSession& session() { return *m_session; }
    TECUPort& port() { return *m_port; }
    bool streaming() const;

    // --- commands ---
    void openPort(const QString& portName);
    void closePort();
    // Requests the registers and starts the stream. Refused (false) while another exchange holds
    // the link: a start nested in a stop's wait would leave the ECU and the window disagreeing.
    bool startStream(bool stopFirst = true);
    void stopStream();
    FaultReadResult readFaultCodes(const std::function<QString(const QString&)>& findRemark);
    void clearFaultCodes();
    // Ends every wait and keeps the engine from sending anything more.
    void shutdown();
    // A status line of the front end, published like the engine's own.
    void say(const QString& line, int plainPrefix = 0) { AddStatusLine(line, plainPrefix); }

  signals:
    void linkOpened(const QString& portName);
    void linkClosed();
    void adapterIdentified(const AdapterIdentity& adapter);
    void ecuIdentified(const EcuIdentity& ecu);
    void readyChanged(bool ready);
    // The ECU was told to stream / the stream ended, whoever asked (a window, kamet-cli, the
    // active-test runner); once per run.
    void streamStarted();
    void streamStopped();
    void frameDecoded();
    void linkLost(LinkLoss reason);
    void statusMessage(const StatusMessage& message);
    void statusCleared();
    void waitShown(const QString& text);
    void waitClosed();

  private:
    // IEngineEvents: the sequences report here, the engine publishes.
    void AddStatusLine(const QString& text, int plainPrefix = 0) override;
    void ClearStatus() override { emit statusCleared(); }
    void ShowWait(const QString& text) override { emit waitShown(text); }
    void CloseWait() override { emit waitClosed(); }
    void ReadyChanged(bool ready) override { emit readyChanged(ready); }
    void AdapterIdentified() override;
    void EcuIdentified() override;
    void LinkLost(LinkLoss reason) override { emit linkLost(reason); }
    void PortOpened(const QString& name) override { emit linkOpened(name); }
    void PortClosed() override { emit linkClosed(); }
    void FrameDecoded() override { emit frameDecoded(); }
    void StreamStarted() override { emit streamStarted(); }
    void StreamStopped() override { emit streamStopped(); }

    std::unique_ptr<KametSession> m_session;
    std::unique_ptr<TECUPort> m_port;
};

Q_DECLARE_METATYPE(AdapterIdentity)
Q_DECLARE_METATYPE(EcuIdentity)
Q_DECLARE_METATYPE(StatusMessage)
Q_DECLARE_METATYPE(LinkLoss)
