// The engine's fault-code and active-test commands on the demo adapter: a command given while
// another exchange holds the link is refused and sends nothing, the outcome of every exchange is
// published as a signal, and the runner's per-link state starts afresh with a new link.

#include "demorig.h"
#include "link/engine_testaccess.h"

#include "link/engine.h"

#include <QSignalSpy>
#include <QTimer>

namespace {

// The five commands that refusedWhileLinkHeld crosses with every holder; give() turns each one
// into its engine call.
enum Command { cmdRead, cmdClear, cmdRun, cmdCylinders, cmdHold };
// The four ways the link is held while a command is given: a raised busy counter, a frame hold,
// the identify guard set by hand, and a command arriving during another exchange's wait for its
// reply.
enum Holder { holdBusyCounter, holdFrames, holdIdentify, holdOtherExchange };

// Members are initialised in declaration order, so the session reference is bound from the engine
// before the recorder is hooked up and before the consumers are built on that session; moving
// engine below s would bind s to an unbuilt object.
struct EngineRig {
    KametEngine engine;
    KametSession& s = testSession(engine);
    Recorder rec;
    Consumers cons{s};
    explicit EngineRig(const SimConfig& cfg) {
        // The engine keeps the port's events; the recorder only sees what goes out.
        s.seams.recorder = &rec;
        // An accepted test restarts the stream; the engine speed keeps frames coming.
        cons.wanted = {tio_CAS_Pos};
        // The rig's consumers become the session's stream seam, so a stream restarted after an
        // accepted test asks them what to select.
        s.seams.stream = &cons;
        s.ecu.SetProfile(uint8_t(cfg.profile));
        testPort(engine).SetDemoConfig(cfg);
    }
    // Opens the demo port and runs the event loop until the session reaches sst_Ready, giving up
    // after ten seconds; false means the identify sequence never finished.
    bool identify() {
        engine.openPort(QStringLiteral("demo"));
        return QTest::qWaitFor([this] { return s.ecu.State == sst_Ready; }, 10000);
    }
    // Pass-through payloads whose first byte is the given command-table entry.
    int sentWithCode(int tablePosition, int length) const {
        // Outgoing bytes are masked, so the expected first byte is the table entry XOR TxMask; for
        // example, entry 0x47 with mask 0x5A gives 0x1D.
        const uint8_t first = s.proto.CommandTable[size_t(tablePosition)] ^ s.proto.TxMask;
        int n = 0;
        // Records and payloads are parallel vectors; a payload counts only when its record is
        // cmdPassThrough and its length matches exactly.
        for (size_t i = 0; i < rec.records.size(); ++i)
            n += rec.records[i] == cmdPassThrough && rec.payloads[i].size() == length &&
                 uint8_t(rec.payloads[i][0]) == first;
        return n;
    }
    // Counts three-byte payloads whose first byte is the masked table entry at position 3 and
    // whose second byte is the masked identifier. Only the shape is checked, not the record kind.
    int valveAttemptsSent(uint8_t identifier) const {
        const uint8_t m = s.proto.TxMask;
        int n = 0;
        for (const QByteArray& p : rec.payloads)
            n += p.size() == 3 && uint8_t(p[0]) == (s.proto.CommandTable[3] ^ m) &&
                 uint8_t(p[1]) == (identifier ^ m);
        return n;
    }
    // Gives one command; true when the engine said it refused.
    bool give(int command) {
        // Each branch reads the engine's own form of refusal: a Busy outcome for a read, a false
        // return for a clear or a hold, and Result::Busy for the runner's two commands. An unknown
        // command value returns false.
        switch (command) {
        case cmdRead:
            return engine.readFaultCodes({}).outcome == FaultReadResult::Outcome::Busy;
        case cmdClear:
            return !engine.clearFaultCodes();
        case cmdRun:
            // The runner needs a command value before the run.
            engine.setTestCommand(atTiming, 3);
            return engine.runActiveTest(atTiming, true) == ActiveTestRunner::Result::Busy;
        case cmdCylinders:
            // The cylinder test sends whatever switches are set, so they are set first.
            engine.setCylinderSwitches(0x05);
            return engine.sendCylinderTest(200) == ActiveTestRunner::Result::Busy;
        case cmdHold:
            return !engine.holdIdleValve(200);
        }
        return false;
    }
};

} // namespace

class TestEngineCommands : public QObject {
    Q_OBJECT
  private slots:
    // Every command is paired with every holder: 5 × 4 gives 20 rows, each named "command,
    // holder".
    void refusedWhileLinkHeld_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("holder");
        const std::pair<const char*, int> commands[] = {{"read", cmdRead},
                                                        {"clear", cmdClear},
                                                        {"test", cmdRun},
                                                        {"cylinders", cmdCylinders},
                                                        {"valve hold", cmdHold}};
        const std::pair<const char*, int> holders[] = {{"stream wait", holdBusyCounter},
                                                       {"frame hold", holdFrames},
                                                       {"identify", holdIdentify},
                                                       {"inside an exchange", holdOtherExchange}};
        for (const auto& [cname, c] : commands)
            for (const auto& [hname, h] : holders)
                QTest::addRow("%s, %s", cname, hname) << c << h;
    }

    void refusedWhileLinkHeld() {
        QFETCH(int, command);
        QFETCH(int, holder);
        EngineRig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        // Nothing holds the link once identify has finished, so any refusal below comes from the
        // chosen holder alone.
        QVERIFY(!r.engine.exchangeBusy());

        bool refused = false;
        bool given = false;
        size_t sentByCommand = 0;
        // Measures only the records added during this one call. given proves the call happened at
        // all, which matters when a timer makes the call instead of this function.
        const auto giveMeasured = [&] {
            const size_t before = r.rec.records.size();
            refused = r.give(command);
            sentByCommand = r.rec.records.size() - before;
            given = true;
        };
        switch (holder) {
        case holdBusyCounter: {
            // The busy counter stays raised until the block's closing brace, which also ends the
            // command's window.
            BusyScope busy(r.s.proto);
            QVERIFY(r.engine.exchangeBusy());
            giveMeasured();
            break;
        }
        case holdFrames: {
            // The hold lasts as long as the returned object, so the frames are released when the
            // case block ends.
            const auto hold = r.engine.holdFrames();
            QVERIFY(r.engine.framesHeld());
            giveMeasured();
            break;
        }
        case holdIdentify:
            // The guard has no scope object here, so it is lowered by hand right after the
            // command.
            r.s.proto.IdentifyGuard = true;
            giveMeasured();
            r.s.proto.IdentifyGuard = false;
            break;
        case holdOtherExchange: {
            // The command arrives the way a click does: served by the other exchange's wait for
            // its reply, once its request (two bytes) has gone out.
            QTimer poll;
            // With a zero interval the timer fires each time the event loop turns, including
            // inside the other exchange's reply wait. It gives the command once, when the last
            // payload is the two-byte request.
            poll.setInterval(0);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // given stops a second call if the timer fires again before it is stopped.
                if (given || r.rec.payloads.empty() || r.rec.payloads.back().size() != 2) return;
                poll.stop();
                giveMeasured();
            });
            poll.start();
            // The read and clear commands are given during a clear; the runner and valve commands
            // are given during a read.
            if (command == cmdRead || command == cmdClear)
                r.engine.clearFaultCodes();
            else
                r.engine.readFaultCodes({});
            break;
        }
        }
        // Fails if the timer never found the two-byte request, so a silent pass is not possible.
        QVERIFY(given);
        QVERIFY(refused);
        // A refusal must put nothing on the wire, not even part of a request.
        QCOMPARE(sentByCommand, size_t(0));
        // The holder has been released by now in every case; the retry below depends on that.
        QVERIFY(!r.engine.exchangeBusy());
        // The link is not left held: the same command goes through now.
        if (command != cmdHold) {
            const size_t before = r.rec.records.size();
            QVERIFY(!r.give(command));
            QVERIFY(r.rec.records.size() > before);
        }
    }

    void outcomesPublished() {
        SimConfig cfg = config(SimProfile::Default);
        // Two stored codes for the demo ECU; the first, {0x12, 5}, is read back later as code "12"
        // with count 5.
        cfg.faultCodes = std::vector<SimFaultCode>{{0x12, 5}, {0x21, 0}};
        // The demo adapter refuses this test identifier; the solenoid run below comes back
        // Refused.
        cfg.refusedTests = std::vector<uint8_t>{0x90};
        EngineRig r(cfg);
        QVERIFY(r.identify());
        QSignalSpy tests(&r.engine, &KametEngine::activeTestResult);
        QSignalSpy reads(&r.engine, &KametEngine::faultCodesRead);
        QSignalSpy clears(&r.engine, &KametEngine::faultCodesCleared);
        QSignalSpy stops(&r.engine, &KametEngine::activeTestStopped);

        r.engine.setTestCommand(atTiming, -10);
        QCOMPARE(r.engine.runActiveTest(atTiming, true), ActiveTestRunner::Result::Accepted);
        // Waits for the accepted test's exchange to finish, so the next run is not turned away as
        // Busy.
        QVERIFY(QTest::qWaitFor([&r] { return !r.s.proto.TestInFlight; }, 5000));
        r.engine.setTestCommand(atMapSwSolenoid, 1);
        QCOMPARE(r.engine.runActiveTest(atMapSwSolenoid, true), ActiveTestRunner::Result::Refused);
        // Both accepted and refused runs publish one signal each, in call order, carrying the test
        // and its result.
        QCOMPARE(tests.count(), 2);
        QCOMPARE(tests.at(0).at(0).toInt(), int(atTiming));
        QCOMPARE(tests.at(0).at(1).value<ActiveTestRunner::Result>(),
                 ActiveTestRunner::Result::Accepted);
        QCOMPARE(tests.at(1).at(0).toInt(), int(atMapSwSolenoid));
        QCOMPARE(tests.at(1).at(1).value<ActiveTestRunner::Result>(),
                 ActiveTestRunner::Result::Refused);
        r.engine.stopActiveTest();
        QCOMPARE(stops.count(), 1);

        // The returned result and the published one must agree, so the signal carries the same
        // outcome and text.
        const FaultReadResult got = r.engine.readFaultCodes({});
        QCOMPARE(reads.count(), 1);
        const auto published = reads.at(0).at(0).value<FaultReadResult>();
        QCOMPARE(int(published.outcome), int(FaultReadResult::Outcome::Read));
        QCOMPARE(published.resultText, got.resultText);
        QCOMPARE(int(published.rows.size()), 2);
        QCOMPARE(published.rows[0].code, QStringLiteral("12"));
        QCOMPARE(published.rows[0].count, 5);
        // A completed read leaves the ECU state back at sst_Ready.
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Ready));

        QVERIFY(r.engine.clearFaultCodes());
        QCOMPARE(clears.count(), 1);
        // A refused command publishes nothing: nothing was exchanged.
        {
            // With the busy counter raised, both calls are refused before any exchange, so neither
            // spy may grow.
            BusyScope busy(r.s.proto);
            r.engine.readFaultCodes({});
            r.engine.runActiveTest(atTiming, true);
        }
        QCOMPARE(reads.count(), 1);
        QCOMPARE(tests.count(), 2);
    }

    // The command and a pending run belong to the link; a refused idle valve is remembered for
    // the life of the window, so the new link is not asked again, and the switches stay.
    void runnerStateOnNewLink() {
        // Both idle-valve identifiers are refused, so the runner learns that neither valve test
        // works.
        SimConfig cfg = config(SimProfile::Default);
        cfg.refusedTests = std::vector<uint8_t>{0x84, 0x85};
        EngineRig r(cfg);
        QVERIFY(r.identify());
        r.engine.setTestCommand(atAacOpening, 50);
        // A refusal stores -1 in the matching support field, as checked below; CurrentTest keeps
        // the last test run.
        QCOMPARE(r.engine.runActiveTest(atAacOpening, true), ActiveTestRunner::Result::Refused);
        r.engine.setTestCommand(atIacvOpening, 50);
        QCOMPARE(r.engine.runActiveTest(atIacvOpening, true), ActiveTestRunner::Result::Refused);
        r.engine.setCylinderSwitches(0x05);
        const ActiveTestRunner& t = r.engine.activeTests();
        QCOMPARE(t.AacValveSupport, -1);
        QCOMPARE(t.IacvSupport, -1);
        QCOMPARE(t.CurrentTest, int(atIacvOpening));
        // Both valve tests known refused: the hold sends nothing on this link.
        const int attempts = r.valveAttemptsSent(0x84) + r.valveAttemptsSent(0x85);
        QVERIFY(!r.engine.holdIdleValve(100));
        QCOMPARE(r.valveAttemptsSent(0x84) + r.valveAttemptsSent(0x85), attempts);

        // The spy is created after the first link, so a count of 1 is the reopen alone.
        QSignalSpy opened(&r.engine, &KametEngine::linkOpened);
        r.engine.closePort();
        QVERIFY(r.identify());
        QCOMPARE(opened.count(), 1);
        // The support verdicts and the cylinder switches survive the new link. The command, the
        // current test, the pending flag and the last result are reset.
        QCOMPARE(t.AacValveSupport, -1);
        QCOMPARE(t.IacvSupport, -1);
        QCOMPARE(t.CylinderSwitches, uint8_t(0x05));
        QVERIFY(t.TestCommand.isEmpty());
        QCOMPARE(t.CurrentTest, 0);
        QVERIFY(!t.TestPending);
        QCOMPARE(int(t.LastResult), int(ActiveTestRunner::Result::None));
        // On the new link the hold is refused again without a single valve attempt on the wire.
        QVERIFY(!r.engine.holdIdleValve(100));
        QCOMPARE(r.valveAttemptsSent(0x84) + r.valveAttemptsSent(0x85), attempts);
    }
};

QTEST_GUILESS_MAIN(TestEngineCommands)
#include "tst_engine_commands.moc"
