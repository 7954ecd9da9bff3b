/*
 * Holds the catalogue of active tests and the runner that sends them to the ECU through the
 * adapter's pass-through. The free functions look a test up by number or name, clamp and encode
 * its value, and lay out the three-byte command. The runner keeps the built command in
 * TestCommand, sends it, waits for the reply, judges it and restarts the stream. Each run captures
 * the session's StopRequests count on entry and checks it after every wait, so a stop served
 * meanwhile (EndTests, a refusal) abandons the run before anything more is sent. TestInFlight,
 * kept in the shared protocol state, turns away a second run, and ActiveTestAfterFrame does
 * nothing while it stays set. The cylinder test first holds the idle valve through QuietLink and
 * valveAttempt, then runs the cut.
 */
#include "protocol/activetest.h"

#include "protocol/commands.h"
#include "protocol/faultcodes.h"
#include "protocol/port_iface.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace {

// First reply byte of an accepted test; refusedReply treats any other value there as a refusal.
constexpr uint8_t TestAccepted = 0xF5;

// One entry per ActiveTestNumber. The lookups scan it in order and return the first match, so
// numbers and CLI names must stay unique. The three trailing ints are min, max and default; Switch
// and OneShot entries leave them at 0.
const ActiveTestInfo kTests[] = {
    {atCoolantTemp, 0x80, TestValueKind::Value, "coolant", "Температура ОЖ", -30, 110, 30},
    {atFan1, 0x93, TestValueKind::Switch, "fan1", "Вентилятор I"},
    {atFan2, 0x94, TestValueKind::Switch, "fan2", "Вентилятор II"},
    {atInjection, 0x81, TestValueKind::Value, "injection", "Впрыск", 70, 130, 100},
    {atFuelPump, 0x89, TestValueKind::Switch, "fuel-pump", "Реле топл. насоса"},
    {atTiming, 0x82, TestValueKind::Value, "timing", "Угол ОЗ", -10, 10, 0},
    {atAacOpening, 0x84, TestValueKind::Value, "aac-valve", "Клапан IACV-AAC/V", 0, 100, 0},
    {atIacvOpening, 0x85, TestValueKind::Value, "iacv", "Клапан IACV", 0, 100, 0},
    {atAacControl, 0x8C, TestValueKind::Switch, "aac-control", "Система IACV"},
    {atCylinderCut, 0x88, TestValueKind::CylinderMask, "cylinders", "Тест цилиндров", 0, 63, 0},
    {atSelfLearnReset, 0x8B, TestValueKind::OneShot, "self-learn-reset", "Сброс самообучения"},
    {atFicdSolenoid, 0x87, TestValueKind::Switch, "ficd", "Соленоид  IACV/FICD"},
    {atPressureSolenoid, 0x8A, TestValueKind::Switch, "pressure-regulator",
     "Соленоид рег. давления"},
    {atEgrSolenoid, 0x8D, TestValueKind::Switch, "egr", "Соленоид EGR"},
    {atVtcSolenoid, 0x8F, TestValueKind::Switch, "vtc", "Соленоид VTC"},
    {atMapSwSolenoid, 0x90, TestValueKind::Switch, "map-sw", "Соленоид MAP_SW"},
};

// Reads ring positions 1 and 2: refused when the first is not TestAccepted or the second is
// ecuRefused. Both callers check awaitReply first, which needs at least three bytes.
bool refusedReply(const RxRing& ring) {
    return ring.At(1) != TestAccepted || ring.At(2) == ecuRefused;
}

} // namespace

// Hands out the static table and its size; the pointer stays valid for the program's life.
const ActiveTestInfo* ActiveTests(int& count) {
    count = int(std::size(kTests));
    return kTests;
}

const ActiveTestInfo* ActiveTestByNumber(int number) {
    for (const ActiveTestInfo& t : kTests)
        if (t.number == number) return &t;
    return nullptr;
}

const ActiveTestInfo* ActiveTestByName(const QString& cliName) {
    for (const ActiveTestInfo& t : kTests)
        if (cliName == QLatin1String(t.cliName)) return &t;
    return nullptr;
}

// Unknown numbers and OneShot tests give 0. Example: timing -15 clamps to -10, a Switch given 5
// becomes 1, and a cylinder mask of 70 clamps to 63.
int ClampTestValue(int number, int value) {
    const ActiveTestInfo* t = ActiveTestByNumber(number);
    if (!t) return 0;
    switch (t->kind) {
    case TestValueKind::Value:
    case TestValueKind::CylinderMask:
        return std::clamp(value, t->min, t->max);
    case TestValueKind::Switch:
        return value != 0 ? 1 : 0;
    case TestValueKind::OneShot:
        return 0;
    }
    return 0;
}

// Encodes the clamped value, not the raw one. Coolant -30 becomes 20 and 110 becomes 160; openings
// are doubled, so 100 becomes 200; every other test sends the clamped value as is, so mask 63
// stays 63.
uint8_t EncodeTestValue(int number, int value) {
    const int v = ClampTestValue(number, value);
    switch (number) {
    case atCoolantTemp:
        return uint8_t(v + 50);
    case atTiming:
        // The ECU takes a negative offset in ones' complement: -1 is 0xFE, -10 is 0xF5.
        return v < 0 ? uint8_t(255 + v) : uint8_t(v);
    case atAacOpening:
    case atIacvOpening:
        return uint8_t(2 * v);
    default:
        return uint8_t(v);
    }
}

// Returns an empty array for an unknown number, otherwise exactly three bytes.
QByteArray BuildTestCommand(uint8_t requestCode, int number, int value) {
    const ActiveTestInfo* t = ActiveTestByNumber(number);
    if (!t) return QByteArray();
    QByteArray c;
    c.append(char(requestCode));
    c.append(char(t->identifier));
    c.append(char(EncodeTestValue(number, value)));
    return c;
}

// Unknown numbers give an empty list. The fuel pump and the solenoid tests share one list of bit
// items, and the two fans share another.
std::vector<TTypeIOPanel> TestPageParameters(int number) {
    switch (number) {
    case atInjection:
        return {tio_CAS_Pos, tio_Injection_Time_LH, tio_AF_Alpfa_LH, tio_LH_O2_Sensor_Voltage};
    case atTiming:
        return {tio_CAS_Pos, tio_Ignition_Timing, tio_AAC_Valve};
    case atAacOpening:
    case atIacvOpening:
    case atAacControl:
        return {tio_CAS_Pos, tio_AAC_Valve, tio_Coolant_temp};
    case atCylinderCut:
        return {tio_CAS_Pos, tio_AAC_Valve, tio_Injection_Time_LH};
    case atFuelPump:
    case atFicdSolenoid:
    case atPressureSolenoid:
    case atEgrSolenoid:
    case atVtcSolenoid:
    case atMapSwSolenoid:
        return {tio_CAS_Pos, tio_0x1F_0, tio_0x1F_3, tio_0x1F_6, tio_0x1E_5, tio_0x1E_6};
    case atCoolantTemp:
        return {tio_CAS_Pos, tio_Coolant_temp, tio_Injection_Time_LH, tio_AAC_Valve};
    case atFan1:
    case atFan2:
        return {tio_Coolant_temp, tio_0x1E_0, tio_0x1E_1};
    case atSelfLearnReset:
        return {tio_AF_Alpfa_LH, tio_AF_Alpfa_LH_Selflearn, tio_AF_Alpfa_RH_Selflearn};
    default:
        return {};
    }
}

QString TestRefusedCaption() {
    return QStringLiteral("Активный тест");
}

QString TestRefusedText() {
    return QStringLiteral("Тест не поддерживается.\r\nОперация отменена.");
}

// The host may be null; every host call below is guarded.
ActiveTestRunner::ActiveTestRunner(KametSession& session, IAdapterPort& port, IActiveTestHost* host)
    : m_s(session), m_port(port), m_host(host) {}

void ActiveTestRunner::ResetLinkState() {
    TestCommand.clear();
    CurrentTest = 0;
    TestPending = false;
    LastResult = Result::None;
    LastReply.clear();
}

// Read from the adapter's command table on each call, so a command built before a new
// identification keeps the old code until it is rebuilt.
uint8_t ActiveTestRunner::RequestCode() const {
    return m_s.proto.CommandTable[ctActiveTest];
}

// Returns the clamped value so a caller can show what was actually encoded: timing 20 returns 10.
int ActiveTestRunner::SetTestCommand(int number, int value) {
    TestCommand = BuildTestCommand(RequestCode(), number, value);
    return ClampTestValue(number, value);
}

// The stop count is captured here; any stop served during this run's waits makes runTest abandon
// the run.
void ActiveTestRunner::RunActiveTest(int number, bool stopStreamFirst) {
    runTest(number, stopStreamFirst, m_s.proto.StopRequests);
}

// A changed counter means EndTests, a refusal or another stop ran in between; Shutdown counts as a
// stop as well.
bool ActiveTestRunner::stoppedSince(uint32_t stops) const {
    return m_s.proto.StopRequests != stops || m_s.proto.Shutdown;
}

void ActiveTestRunner::abandonStopped() {
    // A stop was served inside one of this run's waits: it has ended the test, and nothing of
    // this run may follow its bytes.
    LastResult = Result::Stopped;
    m_s.proto.TestInFlight = false;
    TestPending = false;
}

// Loops only to strip stop acknowledgements owed from earlier stops. Each pass waits for what is
// left of one shared timeout, floored at 0, so the total wait stays close to timeoutMs.
bool ActiveTestRunner::awaitReply(int n, int timeoutMs) {
    RxRing& ring = m_s.ring;
    // A late acknowledgement of an earlier stop may head the answer: it is no part of it.
    const uint32_t start = m_s.clock.now();
    for (;;) {
        const int left = timeoutMs - int(m_s.clock.now() - start);
        m_port.WaitBytes(n, std::max(left, 0));
        // Breaks when no acknowledgement is owed or the head byte is not ecuStopAck. Otherwise the
        // acknowledgement is dropped, the debt is cleared and the wait repeats for the real
        // answer.
        if (!m_s.proto.StopAckOwed || ring.count() < 1 || ring.At(ring.readPos()) != ecuStopAck)
            break;
        ring.DropStaleAck();
        m_s.proto.StopAckOwed = false;
    }
    // Three or more bytes count as an answer, which covers the positions refusedReply reads.
    return ring.count() > 2;
}

// The order matters: mark the run pending, turn it away while another test is in flight, then
// check for a stop before each step that sends.
void ActiveTestRunner::runTest(int number, bool stopStreamFirst, uint32_t stops) {
    ProtocolState& proto = m_s.proto;
    TestPending = true;
    // Held sends nothing and leaves TestPending true; TestInFlight belongs to the run already
    // going.
    if (proto.TestInFlight) {
        LastResult = Result::Held;
        return;
    }
    if (stoppedSince(stops)) {
        abandonStopped();
        return;
    }
    proto.TestInFlight = true;
    CurrentTest = number;
    LastReply.clear();
    if (m_host) m_host->ShowTestRunning();

    // The stream is stopped only on request; a stop served while it was being stopped is caught by
    // the check that follows.
    if (stopStreamFirst) {
        m_s.ecu.State = sst_Idle;
        m_port.StopStream();
    }
    if (stoppedSince(stops)) {
        abandonStopped();
        return;
    }
    proto.TestInFlight = true;
    if (m_host) m_host->MaxMinReset();
    m_s.ecu.State = sst_Busy;
    // The reply is judged only from bytes that arrive after the command.
    m_s.ring.ForgetStale();
    // The wait asks for as many bytes as the command holds, for up to 400 ms.
    const int length = int(TestCommand.size());
    m_port.Send(cmdPassThrough, length, reinterpret_cast<const uint8_t*>(TestCommand.constData()));
    const bool answered = awaitReply(length, 400);
    if (stoppedSince(stops)) {
        // The stop that came meanwhile has read or discarded the answer, and the ECU has let go
        // of the test: the stream is not restarted.
        abandonStopped();
        return;
    }

    // Copies up to eight bytes from ring positions 1 to 8 into LastReply for the caller, even when
    // the answer was too short to count.
    const int got = std::min(m_s.ring.count(), 8);
    for (int i = 1; i <= got; ++i)
        LastReply.append(char(m_s.ring.At(i)));
    if (!answered) {
        // No answer: the test keeps looking active until the user cancels it.
        LastResult = Result::NotAnswered;
        // Clearing TestInFlight lets a later run start; TestPending stays true.
        proto.TestInFlight = false;
        return;
    }
    if (refusedReply(m_s.ring)) {
        LastResult = Result::Refused;
        // A refused idle-valve test is recorded, so holdIdleValve skips it from now on.
        if (number == atAacOpening) AacValveSupport = -1;
        if (number == atIacvOpening) IacvSupport = -1;
        // A refusal ends every test, the power balance included, as any stop does.
        ++proto.StopRequests;
        if (m_host) {
            m_host->ResetAllTests();
            m_host->ShowRefusal(TestRefusedCaption(), TestRefusedText());
            m_host->MarkActivePageUnsupported();
        }
        proto.TestInFlight = false;
        m_s.ecu.State = sst_Idle;
        // The ECU answered the test instead of streaming; the stream is over.
        NoteStreamStopped(m_s);
        // The host's stop action runs last, after the runner and stream state are reset.
        if (m_host && m_host->StopActionEnabled()) m_host->RunStopAction();
        return;
    }
    // Acceptance leaves TestInFlight set, so ActiveTestAfterFrame waits until the flag is cleared.
    LastResult = Result::Accepted;
    if (number == atAacOpening) AacValveSupport = 1;
    if (number == atIacvOpening) IacvSupport = 1;
    // The stream goes on as the run started it.
    StartStream(m_s, m_port, false, m_s.ecu.InjectorCapacity);
}

// Once no test is in flight, re-enables the input box of the test that ran and ends the pending
// state. The solenoid tests are matched by range, which relies on atFicdSolenoid through
// atMapSwSolenoid staying consecutive (12 to 16).
void ActiveTestRunner::ActiveTestAfterFrame() {
    if (m_s.proto.TestInFlight) return;
    if (m_host) {
        if (CurrentTest == atFuelPump ||
            (CurrentTest >= atFicdSolenoid && CurrentTest <= atMapSwSolenoid))
            m_host->SetSolenoidBoxEnabled(true);
        else if (CurrentTest == atCylinderCut)
            m_host->SetCylinderBoxEnabled(true);
    }
    TestPending = false;
}

// Bumping StopRequests makes each run holding an older count abandon itself at its next check.
void ActiveTestRunner::EndTests() {
    ++m_s.proto.StopRequests;
    m_s.proto.TestInFlight = false;
    TestPending = false;
}

// Unlike EndTests, this sends the stop itself through StopStream, then returns the host to idle.
void ActiveTestRunner::StopActiveTest() {
    EndTests();
    m_port.StopStream();
    if (m_host) {
        m_host->ShowTestIdle();
        if (m_host->StopActionEnabled()) m_host->RunStopAction();
    }
}

// Prepares the link for an idle-valve attempt. It waits out any receive or frame handler and drops
// stale bytes, then, if bytes arrived in the last 300 ms, sends ecuStop and looks for its
// acknowledgement.
void ActiveTestRunner::QuietLink() {
    ProtocolState& proto = m_s.proto;
    BusyScope busy(proto);
    m_s.ecu.State = sst_Idle;
    proto.TestInFlight = false;

    // A receive or frame handler further up the call stack must finish first.
    const uint32_t start = m_s.clock.now();
    // Bounded by 500 passes of about 10 ms and by 5000 ms, whichever ends first, so a stuck
    // handler cannot hang here; Shutdown ends the loop at once. Each pass keeps State idle and
    // serves events so the outer handler can finish.
    for (int pass = 0;
         pass < 500 && !proto.Shutdown && (m_s.ring.receiving() || m_s.frames.ProcessingGuard) &&
         m_s.clock.now() - start <= 5000;
         ++pass) {
        m_s.ecu.State = sst_Idle;
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    m_s.ring.ForgetStale();
    // No byte in the last 300 ms means nothing is streaming, so no stop is sent.
    if (m_s.clock.now() - m_s.ring.lastRxTick() > 300) return;

    const uint8_t stop = ecuStop;
    // Retries the stop byte up to 11 times while Send reports that nothing was written.
    for (int i = 0; i < 11 && m_port.Send(cmdPassThrough, 1, &stop) <= 0; ++i) {
    }
    // The acknowledgement is owed from here until it is seen; awaitReply drops it if it turns up
    // later at the head of an answer.
    proto.StopAckOwed = true;
    bool readAny = false;
    uint8_t last = 0;
    // Drains buffered bytes up to the first ecuStopAck, which settles the debt.
    while (m_s.ring.count() > 0) {
        last = m_s.ring.ReadByte();
        readAny = true;
        if (last == ecuStopAck) {
            proto.StopAckOwed = false;
            break;
        }
    }
    // Waits for quiet when nothing was buffered or the last byte read was 0.
    if (!readAny || last == 0) m_port.WaitQuiet(200);
    // The acknowledgement usually comes during the quiet wait: it belongs to this stop.
    for (int k = 0; proto.StopAckOwed && k < m_s.ring.count(); ++k)
        if (m_s.ring.At(m_s.ring.readPos() + k) == ecuStopAck) proto.StopAckOwed = false;
    // The ring is cleared whether or not the acknowledgement came; StopAckOwed stays set if it did
    // not.
    m_s.ring.ResetRing();
    NoteStreamStopped(m_s);
}

// Makes one attempt to hold the idle valve with one test: quiet the link, send the request code,
// the identifier and the raw value (neither clamped nor encoded), and wait up to 2 s. Returns
// false on a stop, no answer or a refusal; a refusal also records -1 for that test.
bool ActiveTestRunner::valveAttempt(int number, uint8_t value, uint32_t stops) {
    QuietLink();
    if (stoppedSince(stops)) return false;
    const ActiveTestInfo* t = ActiveTestByNumber(number);
    const uint8_t payload[3] = {RequestCode(), t->identifier, value};
    m_s.ring.ForgetStale();
    m_port.Send(cmdPassThrough, 3, payload);
    if (!awaitReply(3, 2000) || stoppedSince(stops)) return false;
    // Only tests 7 and 8 reach here, so anything other than atAacOpening updates IacvSupport.
    int& support = number == atAacOpening ? AacValveSupport : IacvSupport;
    if (refusedReply(m_s.ring)) {
        support = -1;
        if (m_host) m_host->MarkTestPageUnsupported(number);
        return false;
    }
    support = 1;
    return true;
}

bool ActiveTestRunner::HoldIdleValve(uint8_t value) {
    return holdIdleValve(value, m_s.proto.StopRequests);
}

// A value of 0 means holding the valve at its current raw reading. Register1 of the valve item
// picks the order: 0x17 tries atAacOpening first, 0x18 tries atIacvOpening first, and any other
// register gives up. The second test runs only if the first was not accepted and is not known to
// be refused.
bool ActiveTestRunner::holdIdleValve(uint8_t value, uint32_t stops) {
    TECUItem* valve = m_s.ecu.Item(tio_AAC_Valve);
    if (!valve || !valve->Supported) return false;
    if (AacValveSupport == -1 && IacvSupport == -1) return false;
    if (value == 0) value = valve->Raw1;
    int first, second;
    if (valve->Register1 == 0x17) {
        first = atAacOpening;
        second = atIacvOpening;
    } else if (valve->Register1 == 0x18) {
        first = atIacvOpening;
        second = atAacOpening;
    } else {
        return false;
    }
    const auto support = [this](int n) {
        return n == atAacOpening ? AacValveSupport : IacvSupport;
    };
    bool accepted = false;
    if (support(first) != -1) accepted = valveAttempt(first, value, stops);
    if (stoppedSince(stops)) return false;
    // Example: first refused (-1) and second unknown (0), so the second is tried. If the first was
    // accepted (1), there is no second try and accepted keeps the first result.
    if (support(first) != 1 && support(second) != -1) accepted = valveAttempt(second, value, stops);
    return accepted;
}

// Holds the idle valve first, then cuts the cylinders set in CylinderSwitches, masked to six bits.
// The cut stops the stream first only when no valve attempt was accepted, because an accepted
// attempt has already gone through QuietLink.
void ActiveTestRunner::SendCylinderTest(uint8_t value) {
    // One stop count spans both the valve hold and the cut, so a stop during either one ends the
    // whole sequence.
    const uint32_t stops = m_s.proto.StopRequests;
    CurrentTest = atCylinderCut;
    if (m_host) m_host->SetCylinderBoxEnabled(false);
    const bool held = holdIdleValve(value, stops);
    if (stoppedSince(stops)) {
        // Stopped while the idle valve was being set: the cut does not follow.
        abandonStopped();
        if (m_host) m_host->SetCylinderBoxEnabled(true);
        return;
    }
    TestCommand = BuildTestCommand(RequestCode(), atCylinderCut, CylinderSwitches & 0x3F);
    if (m_host) m_host->ChartToPowerBalanceScale();
    runTest(atCylinderCut, !held, stops);
}
