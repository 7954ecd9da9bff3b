#pragma once
// Active tests: the ECU drives an actuator or overrides a value on command. A test command is
// three bytes inside the adapter's pass-through: the active-test request code from the command
// table, the test identifier and a value byte. The runner sends it, judges the ECU's answer
// (0xF5, then not 0xFE, is accepted) and restarts the stream, which clears the in-flight flag
// with its first frame. The test window and kamet-cli both drive this runner.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "model/ecu.h"

class KametSession;
class IAdapterPort;

// Test numbers (the program's own; never sent).
enum ActiveTestNumber : int {
    atCoolantTemp = 1,
    atFan1 = 2,
    atFan2 = 3,
    atInjection = 4,
    atFuelPump = 5,
    atTiming = 6,
    atAacOpening = 7,
    atIacvOpening = 8,
    atAacControl = 9,
    atCylinderCut = 10,
    atSelfLearnReset = 11,
    atFicdSolenoid = 12,
    atPressureSolenoid = 13,
    atEgrSolenoid = 14,
    atVtcSolenoid = 15,
    atMapSwSolenoid = 16,
};

enum class TestValueKind { Value, Switch, CylinderMask, OneShot };

struct ActiveTestInfo {
    int number;
    uint8_t identifier;
    TestValueKind kind;
    const char* cliName;           // kamet-cli's name
    const char* caption;           // Russian caption
    int min = 0, max = 0, def = 0; // value tests only
};

// The catalogue; null for an unknown number or name.
const ActiveTestInfo* ActiveTestByNumber(int number);
const ActiveTestInfo* ActiveTestByName(const QString& cliName);
const ActiveTestInfo* ActiveTests(int& count);

// Clamps a value into the test's range (switches: 0 or 1; masks: 0..63).
int ClampTestValue(int number, int value);
// The value byte of the clamped value: coolant + 50, timing as a signed byte, openings x 2.
uint8_t EncodeTestValue(int number, int value);
// Request code, identifier, value byte.
QByteArray BuildTestCommand(uint8_t requestCode, int number, int value);

// The parameters a test's page shows (and kamet-cli streams while the test holds).
std::vector<TTypeIOPanel> TestPageParameters(int number);

QString TestRefusedCaption(); // "Активный тест"
QString TestRefusedText(); // "Тест не поддерживается.\r\nОперация отменена."

// What the runner reports as a test runs. The engine publishes each call as a signal (the test
// window shows them: page marks, header, the status-bar LED); protocol tests record them. Every
// method has a do-nothing default.
class IActiveTestHost {
  public:
    virtual ~IActiveTestHost() = default;
    // A test command is on its way.
    virtual void ShowTestRunning() {}
    // No test runs any more.
    virtual void ShowTestIdle() {}
    // Every test page back to idle (after a refusal).
    virtual void ResetAllTests() {}
    virtual void ShowRefusal(const QString& /*caption*/, const QString& /*text*/) {}
    virtual void MarkActivePageUnsupported() {}
    // The page of test 7 or 8, after a refused idle-valve attempt.
    virtual void MarkTestPageUnsupported(int /*number*/) {}
    virtual void SetSolenoidBoxEnabled(bool /*enabled*/) {}
    virtual void SetCylinderBoxEnabled(bool /*enabled*/) {}
    virtual void MaxMinReset() {}
    virtual void ChartToPowerBalanceScale() {}
    // A test ended the stream: the stop offered to the user follows, when someone offers one.
    virtual bool StopActionEnabled() const { return false; }
    virtual void RunStopAction() {}
};

class ActiveTestRunner {
  public:
    // Busy: refused before anything was sent, because another exchange held the link.
    // Stopped: a stop was served inside one of the run's waits; nothing more was sent.
    enum class Result { None, Held, NotAnswered, Refused, Accepted, Busy, Stopped };

    ActiveTestRunner(KametSession& session, IAdapterPort& port, IActiveTestHost* host = nullptr);

    // Runner state.
    QByteArray TestCommand;
    int CurrentTest = 0;
    bool TestPending = false;
    int AacValveSupport = 0; // 0 unknown, 1 accepted, -1 refused
    int IacvSupport = 0;
    // The six cylinder switches: bit k-1 set cuts cylinder k.
    uint8_t CylinderSwitches = 0;

    // How the last RunActiveTest ended, and the reply it judged.
    Result LastResult = Result::None;
    QByteArray LastReply;

    void SetHost(IActiveTestHost* host) { m_host = host; }
    IActiveTestHost* Host() const { return m_host; }
    // A new link: the command built with the last adapter's request code and a run still pending
    // mean nothing on the next one. A refused idle valve stays known for the life of the window,
    // and the cylinder switches stay as the window shows them.
    void ResetLinkState();
    uint8_t RequestCode() const;
    // TestCommand := request code, identifier, encoded clamped value; returns the clamped value.
    int SetTestCommand(int number, int value);

    void RunActiveTest(int number, bool stopStreamFirst);
    void ActiveTestAfterFrame();
    void StopActiveTest();
    // Ends whatever test runs or is on its way without a byte of its own: the caller stops the
    // stream (the main window's СТОП, a closed port). Nothing of a run that began before it is
    // sent afterwards.
    void EndTests();
    void QuietLink();
    // true when an idle-valve attempt was accepted (the stream is stopped then).
    bool HoldIdleValve(uint8_t value);
    void SendCylinderTest(uint8_t value);

  private:
    void runTest(int number, bool stopStreamFirst, uint32_t stops);
    bool holdIdleValve(uint8_t value, uint32_t stops);
    bool valveAttempt(int number, uint8_t value, uint32_t stops);
    bool stoppedSince(uint32_t stops) const;
    void abandonStopped();
    // Waits for an answer of at least n bytes (more than 2 counts as answered); a late stop
    // acknowledgement at its head is discarded and counted.
    bool awaitReply(int n, int timeoutMs);

    KametSession& m_s;
    IAdapterPort& m_port;
    IActiveTestHost* m_host;
};

// The runner's commands as the power balance reaches them. The engine answers them for the
// program and refuses a command while another exchange holds the link; RunnerCommands answers
// them straight from a runner.
class IActiveTestCommands {
  public:
    virtual ~IActiveTestCommands() = default;
    // The runner's state (cylinder switches, last result); runs go through the commands.
    virtual ActiveTestRunner& Runner() = 0;
    // true while another exchange holds the link: a command now would be refused.
    virtual bool LinkBusy() const = 0;
    // Holds the idle valve and cuts the cylinders of the runner's switches.
    virtual ActiveTestRunner::Result CutCylinders(uint8_t valveValue) = 0;
    virtual void EndActiveTest() = 0;
};

class RunnerCommands final : public IActiveTestCommands {
  public:
    explicit RunnerCommands(ActiveTestRunner& runner) : m_runner(runner) {}
    ActiveTestRunner& Runner() override { return m_runner; }
    bool LinkBusy() const override { return false; }
    ActiveTestRunner::Result CutCylinders(uint8_t valveValue) override {
        m_runner.SendCylinderTest(valveValue);
        return m_runner.LastResult;
    }
    void EndActiveTest() override { m_runner.StopActiveTest(); }

  private:
    ActiveTestRunner& m_runner;
};
