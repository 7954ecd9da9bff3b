#pragma once
// The engine: one per program. It owns the session (catalogue, protocol state, ring, frame
// processor), the port front end and the sequences that run over it, offers them as commands and
// publishes what happens as typed signals. The main window, the status log, kamet-cli and the
// tests subscribe; the engine never learns who listens, and knows no window, tab or action.

#include "protocol/activetest.h"
#include "protocol/faultcodes.h"
#include "protocol/frames.h"
#include "protocol/seams.h"
#include "protocol/streamstart.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class KametSession;
class TECU;
class ReplaySource;
namespace kamet {
struct ReplayLog;
}
class TECUPort;
class TECUUSBPort;
class SearchSequence;
class TickSource;
class IExchangeRecorder;
struct ProtocolState;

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

class KametEngine final : public QObject,
                          private IEngineEvents,
                          private IActiveTestCommands,
                          private IStreamConsumers,
                          private IActiveTestHost {
    Q_OBJECT
  public:
    // clock: null means the system clock.
    explicit KametEngine(TickSource* clock = nullptr, QObject* parent = nullptr);
    ~KametEngine() override;

    // --- queries ---
    bool streaming() const;
    // shutdown() has run: nothing more is sent, every wait ends.
    bool shuttingDown() const;
    uint8_t profile() const;
    uint8_t ecuState() const; // sst_...
    // The ECU catalogue as identified: items, supported kinds, adapter and ECU numbers.
    const TECU& catalogue() const;
    int streamCapacity() const;
    // Frames left out since the layout was last reset because they arrived damaged.
    uint64_t discardedFrames() const;
    bool portIsOpen() const;
    QString portName() const;
    QString portSetting() const;
    uint8_t linkKind() const; // lk...
    // The USB link while the port is "USB", else null (kamet-cli aborts its library calls).
    const TECUUSBPort* usbLink() const;
    // Search ticks since the port opened: the attempt the wait window counts.
    int searchCount() const;
    // A test command went out and its answer has not been judged yet.
    bool testInFlight() const;
    // Counts every stop (СТОП, a cancelled test, a closed port, shutdown): a caller that notes
    // it before a wait can tell whether a stop was served inside it.
    uint32_t stopRequests() const;
    // A frame hold, an exchange or shutdown keeps frames from being processed.
    bool framesHeld() const;
    // The program's start-up (settings, profile, first scheme) has run.
    bool startupDone() const;
    // The protocol flags as they stand (the exchange report reads the link masks from them).
    const ProtocolState& protocolState() const;

    // Frame consumers built on the session (the board, the data log, the browser, the power
    // balance, kamet-cli's recorder and printer) read the catalogue, the frame layout and the
    // clock from it. They take it here when they are made; commands and queries above are the
    // way to the link for everyone.
    KametSession& consumerSession() { return *m_session; }

    // --- commands ---
    // Opens a port. A port that cannot be opened is reported through openFailed, or as an error
    // line of the status log while nobody listens to that.
    void openPort(const QString& portName);
    void closePort();
    // Another ECU profile: a fresh catalogue for it.
    void setProfile(uint8_t profile);
    // The identified ECU is forgotten (a closed or lost link): no supported kinds, no capacity.
    void forgetEcu();
    // Asks the frame consumers what a run streams and lays out the frame. TooManyParams: the
    // wanted registers exceed the ECU's capacity (streamLimitExceeded has been emitted, what did
    // not fit is unselected).
    enum class Layout { Built, TooManyParams };
    Layout buildFrameLayout();
    // Requests the registers and starts the stream. Refused (false) while another exchange holds
    // the link: a start nested in a stop's wait would leave the ECU and the window disagreeing.
    bool startStream(int injectorCapacity, bool stopFirst = true);
    // The window's start: the caller has checked exchangeBusy() and built the layout; the
    // registers are requested whatever the state (in test mode a test's stream is replaced).
    void requestStream(int injectorCapacity, bool stopFirst = true);
    // Stops the stream: the stop byte, its acknowledgement awaited. It counts as a stop: user
    // actions queued behind a pass and sequences waiting further up the call stack send nothing
    // more.
    void stopStream();
    // The frame layout of the ended run is dropped.
    void resetFrameLayout();
    // The register list of the identified ECU, in the status log, under the port's setting.
    // withUnits: each parameter's unit after its name (kamet-cli's list; the window's status log
    // keeps its own wording).
    void showRegisterList(const QString& portSetting, bool withUnits = false);
    void setStartupDone();
    // The test command on its way is given up (the window's СТОП).
    void forgetTestInFlight();
    // While this answers true (a power balance run restarting its stream), a stream start keeps
    // the frame layout of the run's first start. Empty: never.
    void setLayoutHold(std::function<bool()> held) { m_layoutHeld = std::move(held); }
    // Who records the exchange; null: nobody.
    void setExchangeRecorder(IExchangeRecorder* recorder);
    // Every seam to the front end is cut: nothing more is reported or recorded.
    void detachListeners();
    // Calls a consumer (a window, a printer): one that throws is counted and said once in the
    // status log, and the caller goes on.
    template <class F> void callConsumer(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            noteConsumerFailure(e);
        }
    }
    // Raises the busy count for the guard's lifetime: no frame is processed meanwhile and every
    // exchange command is refused. After shutdown() the count stays raised for good.
    class FrameHold {
      public:
        explicit FrameHold(ProtocolState& proto);
        ~FrameHold();
        FrameHold(const FrameHold&) = delete;
        FrameHold& operator=(const FrameHold&) = delete;

      private:
        ProtocolState& m_proto;
    };
    [[nodiscard]] FrameHold holdFrames();
    // Closing: no frame is processed from here on, while the last stop may still go out.
    void holdFramesForGood();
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
    // A port could not be opened: the warning's caption and text.
    void openFailed(const QString& caption, const QString& text);
    // The wanted registers exceed the ECU's capacity; emitted while the frame is laid out,
    // before what did not fit is dropped.
    void streamLimitExceeded();
    // A frame is being laid out: each consumer selects what it shows or records (the board and
    // its chart, the data log, kamet-cli's columns).
    void streamContentsAsked();
    // The layout is final: what did not fit has been unselected and is dropped by its consumer.
    void streamLayoutLimited();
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
    // A test command is on its way / no test runs any more.
    void activeTestRunning();
    void activeTestIdle();
    // The ECU refused test number: every test is reset and the active page marked unsupported.
    void activeTestRefused(int number);
    // The ECU refused holding the idle valve through test number (7 or 8).
    void idleValveRefused(int number);
    // The switch tests (solenoids, fuel pump) / the cylinder cut may be used again, or not yet.
    void solenoidTestsEnabled(bool enabled);
    void cylinderTestsEnabled(bool enabled);
    // A test command goes out: the maximum and minimum marks start afresh.
    void maxMinResetWanted();
    // A cylinder cut goes out: the chart shows the power balance's scale.
    void cylinderCutStarting();
    // A test ended the stream (stopped, refused): the window's СТОП follows, if it is offered.
    void streamStopWanted();
    void replayOpened(const QString& path);
    void replayClosed();

  private:
    friend struct KametEngineTestAccess;
    // Runs one of the engine's own exchanges, holding the link for its length; false, with
    // nothing run, while another exchange holds it.
    template <class Exchange> bool exclusive(Exchange&& exchange);
    void noteConsumerFailure(const std::exception& e);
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

    // IStreamConsumers: published as signals.
    void MarkNeeds() override { emit streamContentsAsked(); }
    void PrepareLog() override {}
    void EnforceRegisterLimit() override { emit streamLayoutLimited(); }
    bool HoldLayout() const override { return m_layoutHeld && m_layoutHeld(); }
    void ShowLimitWarning(const QString&, const QString&) override { emit streamLimitExceeded(); }

    // IActiveTestHost: published as signals.
    void ShowTestRunning() override { emit activeTestRunning(); }
    void ShowTestIdle() override { emit activeTestIdle(); }
    // A refusal resets the tests, shows it and marks the page: the one signal says all three.
    void ResetAllTests() override {}
    void ShowRefusal(const QString&, const QString&) override;
    void MarkActivePageUnsupported() override {}
    void MarkTestPageUnsupported(int number) override { emit idleValveRefused(number); }
    void SetSolenoidBoxEnabled(bool enabled) override { emit solenoidTestsEnabled(enabled); }
    void SetCylinderBoxEnabled(bool enabled) override { emit cylinderTestsEnabled(enabled); }
    void MaxMinReset() override { emit maxMinResetWanted(); }
    void ChartToPowerBalanceScale() override { emit cylinderCutStarting(); }
    bool StopActionEnabled() const override;
    void RunStopAction() override { emit streamStopWanted(); }

    std::function<bool()> m_layoutHeld;

    std::unique_ptr<KametSession> m_session;
    std::unique_ptr<TECUPort> m_port;
    std::unique_ptr<SearchSequence> m_search; // the search for the adapter over m_port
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
