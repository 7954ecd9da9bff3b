#pragma once
// The engine: one per program. It owns the session (catalogue, protocol state, ring, frame
// processor), the port front end and the sequences that run over it, offers them as commands and
// publishes what happens as typed signals. The main window, the status log, kamet-cli and the
// tests subscribe; the engine never learns who listens, and knows no window, tab or action.

#include "protocol/activetest.h"
#include "protocol/faultcodes.h"
#include "protocol/frames.h"
#include "protocol/seams.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class KametSession;
class ReplaySource;
namespace kamet {
struct ReplayLog;
}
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

class KametEngine final : public QObject, private IEngineEvents, private IActiveTestCommands {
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
    // true while an exchange holds the link (identify, a stream start or stop, a fault-code or
    // active-test exchange) or a receive or frame pass runs further up the call stack: every
    // exchange command below is refused then and sends nothing, so a click served inside another
    // exchange's wait, or inside a pass's event pumping, cannot start a second one.
    bool exchangeBusy() const;
    // true while a receive or frame pass is on the call stack (its event pumping serves clicks).
    bool inPass() const;
    // A user action served inside a pass's event pumping must not start an exchange there. When
    // a pass runs, the action is queued and true returned: it runs right after the pass, unless
    // a stop comes first (then it is dropped: nothing the user asked before a stop follows it).
    // Otherwise false: the caller goes on at once.
    bool deferWhileInPass(std::function<void()> action);
    // Ends every test and the power balance's run without a byte of its own; the caller stops
    // the stream (СТОП, a closed port).
    void endTests();

    // Fault codes. A refused read has the outcome Busy; a refused clear returns false.
    FaultReadResult readFaultCodes(const std::function<QString(const QString&)>& findRemark);
    bool clearFaultCodes();

    // Active tests. The runner is one per engine; its state (valve supports, cylinder switches,
    // the command to send) belongs to the link and starts afresh with every opened port.
    const ActiveTestRunner& activeTests() const { return *m_runner; }
    // Who shows a run (the test window, or kamet-cli); null: nobody.
    void setActiveTestHost(IActiveTestHost* host) { m_runner->SetHost(host); }
    IActiveTestHost* activeTestHost() const { return m_runner->Host(); }
    // The power balance drives the runner through these.
    IActiveTestCommands& testCommands() { return *this; }
    // The command the next run sends: request code, the test's identifier, the encoded value.
    // Returns the clamped value.
    int setTestCommand(int number, int value) { return m_runner->SetTestCommand(number, value); }
    void clearTestCommand() { m_runner->TestCommand.clear(); }
    void setCylinderSwitches(uint8_t mask) { m_runner->CylinderSwitches = mask & 0x3F; }
    // Sends the test command and judges the answer; Busy when refused, Held while the command
    // before it is still on its way.
    ActiveTestRunner::Result runActiveTest(int number, bool stopStreamFirst);
    // Holds the idle valve at valveValue (0: where it is now), then cuts the cylinders of the
    // switches.
    ActiveTestRunner::Result sendCylinderTest(uint8_t valveValue);
    // Holds the idle valve alone; false when refused or no valve test was accepted.
    bool holdIdleValve(uint8_t value);
    // Ends the running test: the stream is stopped, the host shows idle. Never refused: a stop
    // is what ends a hung exchange.
    void stopActiveTest();
    // The frame handler's hook while a run is pending.
    void activeTestAfterFrame() { m_runner->ActiveTestAfterFrame(); }
    // Ends every wait and keeps the engine from sending anything more.
    void shutdown();
    // Frame consumers of the front end, called in their slot's order after each frame and pass.
    // Removing one is safe at any time, also while a pass runs; it is not called again.
    void addFrameConsumer(FrameSlot slot, IFrameConsumer* consumer);
    void removeFrameConsumer(IFrameConsumer* consumer);
    // A status line of the front end, published like the engine's own.
    void say(const QString& line, int plainPrefix = 0) { AddStatusLine(line, plainPrefix); }

    // Replay of a saved data log: its rows become the input of the frame consumers in place of
    // the port, which stays closed (an open one is closed, a running stream stopped first). The
    // catalogue takes the log's ECU and parameters. A log that cannot be read changes nothing:
    // false, and error says why. Refused while an exchange holds the link.
    bool openReplay(const QString& path, QString* error = nullptr);
    // The same with a log already read (a window reads it before it ends a run for it).
    bool openReplay(kamet::ReplayLog&& log, const QString& path, QString* error = nullptr);
    // Back to the live state: the replay ends, the catalogue is cleared for the next connection
    // and takes the ECU it had before. Opening a port ends a replay too.
    void closeReplay();
    bool replaying() const { return m_replay != nullptr; }
    // The replay's controls (play, pause, speed, seek); null while not replaying.
    ReplaySource* replay() const { return m_replay; }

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
    void faultCodesRead(const FaultReadResult& result);
    void faultCodesCleared();
    // A test command went out and was judged (not for Busy or Held: nothing was sent then).
    void activeTestResult(int number, ActiveTestRunner::Result result);
    void activeTestStopped();
    void replayOpened(const QString& path);
    void replayClosed();

  private:
    // Runs one of the engine's own exchanges, holding the link for its length; false, with
    // nothing run, while another exchange holds it.
    template <class Exchange> bool exclusive(Exchange&& exchange);
    // The last test's outcome, published unless the command was held back.
    ActiveTestRunner::Result publishTestResult(int number);
    // IEngineEvents: the sequences report here, the engine publishes.
    void AddStatusLine(const QString& text, int plainPrefix = 0) override;
    void ClearStatus() override { emit statusCleared(); }
    void ShowWait(const QString& text) override { emit waitShown(text); }
    void CloseWait() override { emit waitClosed(); }
    void ReadyChanged(bool ready) override { emit readyChanged(ready); }
    void AdapterIdentified() override;
    void EcuIdentified() override;
    void LinkLost(LinkLoss reason) override { emit linkLost(reason); }
    void PortOpened(const QString& name) override;
    void PortClosed() override { emit linkClosed(); }
    void FrameDecoded() override { emit frameDecoded(); }
    void StreamStarted() override { emit streamStarted(); }
    void StreamStopped() override { emit streamStopped(); }

    // IActiveTestCommands
    ActiveTestRunner& Runner() override { return *m_runner; }
    bool LinkBusy() const override { return exchangeBusy(); }
    ActiveTestRunner::Result CutCylinders(uint8_t valveValue) override {
        return sendCylinderTest(valveValue);
    }
    void EndActiveTest() override { stopActiveTest(); }

    std::unique_ptr<KametSession> m_session;
    std::unique_ptr<TECUPort> m_port;
    std::unique_ptr<ActiveTestRunner> m_runner;
    bool m_exchange = false; // one of the engine's own exchanges is under way
    struct Deferred {
        std::function<void()> action;
        uint32_t stops; // StopRequests when the user asked
    };
    std::vector<Deferred> m_deferred;
    QTimer* m_deferTimer = nullptr;
    void runDeferred();
    ReplaySource* m_replay = nullptr; // a child of the engine while replaying
    uint8_t m_profileBeforeReplay = 0;
};

Q_DECLARE_METATYPE(AdapterIdentity)
Q_DECLARE_METATYPE(EcuIdentity)
Q_DECLARE_METATYPE(StatusMessage)
Q_DECLARE_METATYPE(LinkLoss)
Q_DECLARE_METATYPE(FaultReadResult)
Q_DECLARE_METATYPE(ActiveTestRunner::Result)
