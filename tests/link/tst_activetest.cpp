// The active-test runner and the power balance: every encoding of the test table, the ECU's
// answers (accepted, refused, none), the idle-valve attempts before a cylinder cut, and the
// automatic power balance against the demo engine, whose cylinders each lose their own rpm.

#include "demorig.h"
#include "scaledtick.h"
#include "scriptport.h"

#include "protocol/activetest.h"
#include "protocol/feeds.h"
#include "protocol/powerbalance.h"
#include "sim/simengine.h"

#include <algorithm>

namespace {

QByteArray bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b)
        out.append(char(uint8_t(v)));
    return out;
}

// Records what the runner asks of the windows.
struct HostLog final : IActiveTestHost {
    QStringList calls;
    QString refusalCaption, refusalText;
    bool stopEnabled = false;
    void ShowTestRunning() override { calls << "running"; }
    void ShowTestIdle() override { calls << "idle"; }
    void ResetAllTests() override { calls << "reset"; }
    void ShowRefusal(const QString& c, const QString& t) override {
        calls << "refusal";
        refusalCaption = c;
        refusalText = t;
    }
    void MarkActivePageUnsupported() override { calls << "mark-active"; }
    void MarkTestPageUnsupported(int n) override { calls << QStringLiteral("mark-%1").arg(n); }
    void SetCylinderBoxEnabled(bool on) override { calls << (on ? "cyl-on" : "cyl-off"); }
    bool StopActionEnabled() const override { return stopEnabled; }
    void RunStopAction() override { calls << "stop"; }
};

// A scripted ECU answering tests: accepted unless the identifier is refused or silent.
struct TestScript {
    KametSession s;
    ScriptPort port{s};
    HostLog host;
    ActiveTestRunner runner{s, port, &host};
    std::set<uint8_t> refused;
    std::set<uint8_t> silent;
    QByteArray shortReply; // used for silent identifiers
    explicit TestScript(uint8_t testCode = 0x0A) {
        for (int i = 0; i < 14; ++i)
            s.proto.CommandTable[size_t(i)] = uint8_t(0x60 + i);
        s.proto.CommandTable[3] = testCode;
        s.proto.StreamCapacity = 20;
        port.reply = [this, testCode](uint8_t cmd, const QByteArray& p) -> QByteArray {
            if (cmd != cmdPassThrough) return {};
            if (p.size() == 3 && uint8_t(p[0]) == testCode) {
                const uint8_t id = uint8_t(p[1]);
                if (silent.count(id)) return shortReply;
                if (refused.count(id)) return bytes({0xF5, 0xFE, id});
                return bytes({0xF5, id, uint8_t(p[2])});
            }
            if (p.size() == 2 && uint8_t(p[0]) == 0x62) return bytes({0xA5, uint8_t(p[1])});
            return {};
        };
    }
    std::vector<QByteArray> testCommands() const {
        std::vector<QByteArray> out;
        for (const QByteArray& p : port.passThrough())
            if (p.size() == 3 && uint8_t(p[0]) == s.proto.CommandTable[3]) out.push_back(p);
        return out;
    }
    void valveOn(uint8_t reg) {
        TECUItem* v = s.ecu.Item(tio_AAC_Valve);
        v->Register1 = reg;
        s.ecu.SetSupported(v, true);
        v->Raw1 = 0x33;
    }
};

} // namespace

class TestActiveTest : public QObject {
    Q_OBJECT
  private slots:
    void encodings_data() {
        QTest::addColumn<int>("test");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("clamped");
        QTest::newRow("timing -10") << 6 << -10 << 0x82 << 0xF5 << -10;
        QTest::newRow("timing -1") << 6 << -1 << 0x82 << 0xFE << -1;
        QTest::newRow("timing 0") << 6 << 0 << 0x82 << 0x00 << 0;
        QTest::newRow("timing 10") << 6 << 10 << 0x82 << 0x0A << 10;
        QTest::newRow("timing below range") << 6 << -11 << 0x82 << 0xF5 << -10;
        QTest::newRow("timing above range") << 6 << 99 << 0x82 << 0x0A << 10;
        QTest::newRow("coolant -30") << 1 << -30 << 0x80 << 20 << -30;
        QTest::newRow("coolant 110") << 1 << 110 << 0x80 << 160 << 110;
        QTest::newRow("coolant below") << 1 << -40 << 0x80 << 20 << -30;
        QTest::newRow("injection 70") << 4 << 60 << 0x81 << 70 << 70;
        QTest::newRow("injection 130") << 4 << 200 << 0x81 << 130 << 130;
        QTest::newRow("AAC opening 100") << 7 << 100 << 0x84 << 200 << 100;
        QTest::newRow("IACV opening 100") << 8 << 150 << 0x85 << 200 << 100;
        QTest::newRow("IACV opening -5") << 8 << -5 << 0x85 << 0 << 0;
        QTest::newRow("fan I on") << 2 << 1 << 0x93 << 1 << 1;
        QTest::newRow("fan II off") << 3 << 0 << 0x94 << 0 << 0;
        QTest::newRow("fuel pump on") << 5 << 7 << 0x89 << 1 << 1;
        QTest::newRow("IACV control") << 9 << 1 << 0x8C << 1 << 1;
        QTest::newRow("cylinders 1 and 3") << 10 << 0x05 << 0x88 << 0x05 << 5;
        QTest::newRow("no cylinder") << 10 << 0 << 0x88 << 0x00 << 0;
        QTest::newRow("self-learn reset") << 11 << 5 << 0x8B << 0 << 0;
        QTest::newRow("FICD") << 12 << 1 << 0x87 << 1 << 1;
        QTest::newRow("pressure regulator") << 13 << 1 << 0x8A << 1 << 1;
        QTest::newRow("EGR") << 14 << 1 << 0x8D << 1 << 1;
        QTest::newRow("VTC") << 15 << 0 << 0x8F << 0 << 0;
        QTest::newRow("MAP_SW") << 16 << 1 << 0x90 << 1 << 1;
    }
    void encodings() {
        QFETCH(int, test);
        QFETCH(int, value);
        QFETCH(int, id);
        QFETCH(int, byte);
        QFETCH(int, clamped);
        QCOMPARE(ClampTestValue(test, value), clamped);
        // The request code is whatever the adapter's table says.
        for (uint8_t code : {uint8_t(0x0A), uint8_t(0x1B)}) {
            TestScript t(code);
            QCOMPARE(t.runner.SetTestCommand(test, value), clamped);
            t.runner.RunActiveTest(test, true);
            QCOMPARE(int(t.runner.LastResult), int(ActiveTestRunner::Result::Accepted));
            const auto sent = t.testCommands();
            QCOMPARE(int(sent.size()), 1);
            QCOMPARE(sent[0], bytes({code, id, byte}));
        }
    }

    void cylinderMask() {
        TestScript t;
        t.runner.CylinderSwitches = 0x05;
        t.runner.SendCylinderTest(0);
        QCOMPARE(t.testCommands().back(), bytes({0x0A, 0x88, 0x05}));
        QVERIFY(t.host.calls.contains("cyl-off"));
    }

    // Accepted: the stream is restarted without another stop, and the in-flight flag waits for
    // the first frame; a second command meanwhile is held back.
    void acceptedRestartsStreamAndHoldsNext() {
        TestScript t;
        t.s.ecu.SetSelected(t.s.ecu.Item(tio_CAS_Pos), true);
        t.runner.SetTestCommand(atTiming, 5);
        t.runner.RunActiveTest(atTiming, true);
        QCOMPARE(int(t.runner.LastResult), int(ActiveTestRunner::Result::Accepted));
        QCOMPARE(t.port.stopStreams, 1);
        QVERIFY(t.s.proto.TestInFlight);
        QVERIFY(t.runner.TestPending);
        QCOMPARE(t.s.ecu.State, uint8_t(sst_Streaming));
        QCOMPARE(t.port.passThrough().back(), bytes({0x64})); // the start byte
        t.runner.SetTestCommand(atTiming, 6);
        t.runner.RunActiveTest(atTiming, true);
        QCOMPARE(int(t.runner.LastResult), int(ActiveTestRunner::Result::Held));
        QCOMPARE(int(t.testCommands().size()), 1);
        // The first frame clears the flag; then the runner is free again.
        t.runner.ActiveTestAfterFrame();
        QVERIFY(t.runner.TestPending);
        t.s.proto.TestInFlight = false;
        t.runner.ActiveTestAfterFrame();
        QVERIFY(!t.runner.TestPending);
    }

    void refusals_data() {
        QTest::addColumn<int>("test");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("F5 FE") << int(atAacOpening) << bytes({0xF5, 0xFE, 0x84});
        QTest::newRow("not F5") << int(atIacvOpening) << bytes({0xF4, 0x85, 0x00});
        QTest::newRow("timing F5 FE") << int(atTiming) << bytes({0xF5, 0xFE, 0xFE});
    }
    void refusals() {
        QFETCH(int, test);
        QFETCH(QByteArray, reply);
        TestScript t;
        t.host.stopEnabled = true;
        t.port.reply = [reply](uint8_t, const QByteArray& p) {
            return p.size() == 3 ? reply : QByteArray();
        };
        t.runner.SetTestCommand(test, 50);
        t.runner.RunActiveTest(test, true);
        QCOMPARE(int(t.runner.LastResult), int(ActiveTestRunner::Result::Refused));
        QCOMPARE(t.host.calls, (QStringList{"running", "reset", "refusal", "mark-active", "stop"}));
        QCOMPARE(t.host.refusalCaption, QStringLiteral("Активный тест"));
        QCOMPARE(t.host.refusalText,
                 QStringLiteral("Тест не поддерживается.\r\nОперация отменена."));
        QVERIFY(!t.s.proto.TestInFlight);
        QCOMPARE(t.s.ecu.State, uint8_t(sst_Idle));
        QCOMPARE(t.runner.AacValveSupport, test == atAacOpening ? -1 : 0);
        QCOMPARE(t.runner.IacvSupport, test == atIacvOpening ? -1 : 0);
    }

    // Fewer than three bytes: abandoned silently, the test keeps looking active.
    void unanswered() {
        TestScript t;
        t.silent = {0x80};
        t.shortReply = bytes({0xF5, 0x80});
        t.runner.SetTestCommand(atCoolantTemp, 20);
        t.runner.RunActiveTest(atCoolantTemp, true);
        QCOMPARE(int(t.runner.LastResult), int(ActiveTestRunner::Result::NotAnswered));
        QVERIFY(!t.s.proto.TestInFlight);
        QCOMPARE(t.host.calls, QStringList{"running"});
        QCOMPARE(t.s.ecu.State, uint8_t(sst_Busy));
    }

    // Which valve test holds the idle air before cylinders are cut depends on the register of
    // the valve parameter; a refused attempt marks its page and the next one is tried.
    void idleValveOrder_data() {
        QTest::addColumn<int>("reg");
        QTest::addColumn<QList<int>>("refused");
        QTest::addColumn<QList<int>>("tried");
        QTest::addColumn<bool>("stoppedFirst");
        QTest::newRow("0x17") << 0x17 << QList<int>{} << QList<int>{0x84} << false;
        QTest::newRow("0x18") << 0x18 << QList<int>{} << QList<int>{0x85} << false;
        QTest::newRow("0x17, AAC refused")
            << 0x17 << QList<int>{0x84} << QList<int>{0x84, 0x85} << false;
        QTest::newRow("0x18, both refused")
            << 0x18 << QList<int>{0x84, 0x85} << QList<int>{0x85, 0x84} << true;
        QTest::newRow("other register") << 0x19 << QList<int>{} << QList<int>{} << true;
    }
    void idleValveOrder() {
        QFETCH(int, reg);
        QFETCH(QList<int>, refused);
        QFETCH(QList<int>, tried);
        QFETCH(bool, stoppedFirst);
        TestScript t;
        t.valveOn(uint8_t(reg));
        for (int id : refused)
            t.refused.insert(uint8_t(id));
        t.runner.CylinderSwitches = 0x02;
        t.runner.SendCylinderTest(0);
        const auto sent = t.testCommands();
        QCOMPARE(int(sent.size()), tried.size() + 1);
        for (int i = 0; i < tried.size(); ++i)
            QCOMPARE(sent[size_t(i)], bytes({0x0A, tried[i], 0x33})); // the last raw opening
        QCOMPARE(sent.back(), bytes({0x0A, 0x88, 0x02}));
        QCOMPARE(t.port.stopStreams, stoppedFirst ? 1 : 0);
        for (int id : refused)
            QVERIFY(t.host.calls.contains(QStringLiteral("mark-%1").arg(id == 0x84 ? 7 : 8)));
        // A refused valve is not asked again.
        if (refused.size() == 2) {
            t.s.proto.TestInFlight = false;
            t.runner.SendCylinderTest(0);
            QCOMPARE(int(t.testCommands().size()), int(sent.size()) + 1);
        }
    }

    void stopActiveTestRunsStop() {
        TestScript t;
        t.host.stopEnabled = true;
        t.runner.StopActiveTest();
        QCOMPARE(t.port.stopStreams, 1);
        QCOMPARE(t.host.calls, (QStringList{"idle", "stop"}));
    }

    void rounding_data() {
        QTest::addColumn<int>("sum");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("avg");
        QTest::newRow("exact") << 1600 << 2 << 800;
        QTest::newRow("half down to even") << 1601 << 2 << 800;
        QTest::newRow("half up to even") << 1603 << 2 << 802;
        QTest::newRow("nearest") << 2401 << 3 << 800;
    }
    void rounding() {
        QFETCH(int, sum);
        QFETCH(int, count);
        QFETCH(int, avg);
        QCOMPARE(PowerBalance::RoundedAverage(sum, count), avg);
    }

    void powerBalanceDemo_data() {
        QTest::addColumn<int>("cylinders");
        QTest::newRow("six") << 6;
        QTest::newRow("four") << 4;
    }
    void powerBalanceDemo();
    void powerBalanceWithoutFrames();
    void powerBalanceEndsWithThePort();
    void stopInsideCylinderCut();
    void staleAckIsNotARefusal();
    void stopInsideFramePass();
};

namespace {

// The demo engine with the pieces of the test window the power balance needs.
struct BalanceRig final : IStreamConsumers, IActiveTestSink, IPowerBalanceHost {
    ScaledTick clock{10};
    KametSession s{&clock};
    Recorder rec;
    TECUPort port{s};
    SearchSequence search{s, port};
    ActiveTestRunner runner{s, port, nullptr};
    RunnerCommands commands{runner};
    PowerBalance pb{s, commands, this};
    ActiveTestFeed feed{s.frames, *this};
    int finished = 0;
    explicit BalanceRig(const SimConfig& cfg) {
        rec.attach(s);
        s.seams.stream = this;
        s.ecu.SetProfile(uint8_t(cfg.profile));
        port.SetDemoConfig(cfg);
    }
    bool identify() {
        port.Open(QStringLiteral("demo"));
        return QTest::qWaitFor([this] { return s.ecu.State == sst_Ready; }, 10000);
    }
    void MarkNeeds() override {
        s.ecu.SetSelected(s.ecu.Item(tio_CAS_Pos), true);
        s.ecu.SetSelected(s.ecu.Item(tio_AAC_Valve), true);
    }
    void PrepareLog() override {}
    void EnforceRegisterLimit() override {}
    bool HoldLayout() const override { return pb.AutoRunning; }
    void ShowLimitWarning(const QString&, const QString&) override {}
    bool AutoRunning() const override { return pb.AutoRunning; }
    void PowerBalanceSample() override { pb.PowerBalanceSample(); }
    bool TestPending() const override { return runner.TestPending; }
    void ActiveTestAfterFrame() override { runner.ActiveTestAfterFrame(); }
    // The main window's Start leaves the stream to the procedure while it runs.
    void StartMonitoring() override { BuildFrameLayout(s); }
    void PowerBalanceFinished() override { ++finished; }
};

} // namespace

void TestActiveTest::powerBalanceDemo() {
    QFETCH(int, cylinders);
    SimConfig cfg = config(SimProfile::Default);
    cfg.coolantStartC = 88; // warm engine: no fast idle drifting under the measurement
    BalanceRig r(cfg);
    QVERIFY(r.identify());
    r.pb.Cylinders = cylinders;
    r.pb.StartStop();
    QVERIFY(r.pb.Running);
    QVERIFY(QTest::qWaitFor([&r] { return !r.pb.Running; }, 60000));
    QCOMPARE(r.finished, 1);
    QVERIFY2(r.pb.FailureText.isEmpty(), qPrintable(r.pb.FailureText));
    QCOMPARE(int(r.pb.Rows.size()), cylinders);
    std::vector<int> byDiff, byDrop;
    for (int i = 0; i < cylinders; ++i) {
        const PowerBalanceRow& row = r.pb.Rows[size_t(i)];
        QCOMPARE(row.step, QString::number(i + 1));
        QCOMPARE(row.val3, row.val1 - row.val2);
        QVERIFY2(row.val1 > 1000, qPrintable(QString::number(row.val1))); // valve held open
        byDiff.push_back(i);
        byDrop.push_back(i);
    }
    std::sort(byDiff.begin(), byDiff.end(),
              [&r](int a, int b) { return r.pb.Rows[size_t(a)].val3 < r.pb.Rows[size_t(b)].val3; });
    std::sort(byDrop.begin(), byDrop.end(), [](int a, int b) {
        return SimEngine::cylinderDrop(a + 1) < SimEngine::cylinderDrop(b + 1);
    });
    QCOMPARE(byDiff, byDrop);
    // Every cut held the idle valve first, with the opening 200 sent unchanged.
    const uint8_t m = r.s.proto.TxMask;
    const auto& t = cfg.commandTable;
    const QByteArray hold = bytes({t[3] ^ m, 0x84 ^ m, 200 ^ m});
    int holds = 0;
    for (const QByteArray& p : r.rec.payloads)
        holds += p == hold;
    QCOMPARE(holds, 2 * cylinders);
    QCOMPARE(r.port.DemoLink()->Device()->engine().cutMask, uint8_t(0));
}

// An ECU that falls silent: the phase has no average. The run ends with a reason instead of
// halting with a half-filled row.
void TestActiveTest::powerBalanceWithoutFrames() {
    SimConfig cfg = config(SimProfile::Default);
    cfg.ecuSilentAfterFrames = 5; // dead a few frames into the first phase
    BalanceRig r(cfg);
    QVERIFY(r.identify());
    r.pb.StartStop();
    QVERIFY(QTest::qWaitFor([&r] { return !r.pb.Running; }, 20000));
    QCOMPARE(r.pb.FailureText, QStringLiteral("Нет данных от ЭБУ: тест цилиндров остановлен"));
    QVERIFY(r.pb.Rows.empty());
    QVERIFY(!r.pb.AutoRunning);
    QCOMPARE(r.finished, 1);
}

// A closed port is a stop like any other: the run ends at once, with nothing sent after it.
void TestActiveTest::powerBalanceEndsWithThePort() {
    SimConfig cfg = config(SimProfile::Default);
    BalanceRig r(cfg);
    QVERIFY(r.identify());
    r.pb.StartStop();
    QVERIFY(QTest::qWaitFor([&r] { return !r.pb.Rows.empty() && r.pb.TimerActive(); }, 5000));
    r.port.SetActive(false);
    const size_t sent = r.rec.records.size();
    QTest::qWait(200);
    QVERIFY(!r.pb.Running);
    QVERIFY(!r.pb.AutoRunning);
    QVERIFY(!r.pb.TimerActive());
    QVERIFY(r.pb.FailureText.isEmpty());
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.rec.records.size(), sent);
}

// A stop served inside one of a run's waits (here: while the ECU's answer is awaited) ends the
// run there: after the stop nothing of it is sent, not the cut after the idle valve, not the
// stream restart after an accepted test.
void TestActiveTest::stopInsideCylinderCut() {
    for (const bool cylinders : {true, false}) {
        TestScript t;
        t.valveOn(0x17);
        t.s.ecu.SetSelected(t.s.ecu.Item(tio_CAS_Pos), true);
        const auto answer = t.port.reply;
        t.port.reply = [&](uint8_t cmd, const QByteArray& p) {
            const QByteArray r = answer(cmd, p);
            if (p.size() == 3 && uint8_t(p[0]) == 0x0A) t.runner.EndTests(); // СТОП meanwhile
            return r;
        };
        if (cylinders) {
            t.runner.CylinderSwitches = 0x01;
            t.runner.SendCylinderTest(0);
        } else {
            t.runner.SetTestCommand(atInjection, 110);
            t.runner.RunActiveTest(atInjection, true);
        }
        QCOMPARE(int(t.runner.LastResult), int(ActiveTestRunner::Result::Stopped));
        const auto sent = t.testCommands();
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(uint8_t(sent[0][1]), uint8_t(cylinders ? 0x84 : 0x81));
        // Nothing after the test command: no register request, no start byte.
        QCOMPARE(t.port.passThrough().back(), sent.back());
        QVERIFY(!t.s.proto.TestInFlight);
        QVERIFY(!t.runner.TestPending);
    }
}

// A late 0xCF of an earlier stop heading the test's answer is that stop's acknowledgement: it is
// discarded and counted, and the answer behind it is judged. Without an acknowledgement owed,
// a reply starting 0xCF is a refusal as any reply not starting 0xF5.
void TestActiveTest::staleAckIsNotARefusal() {
    for (const bool owed : {true, false}) {
        TestScript t;
        t.host.stopEnabled = true;
        t.s.ecu.SetSelected(t.s.ecu.Item(tio_CAS_Pos), true);
        t.port.reply = [](uint8_t, const QByteArray& p) {
            if (p.size() == 3) return bytes({0xCF, 0xF5, uint8_t(p[1]), uint8_t(p[2])});
            if (p.size() == 2) return bytes({0xA5, uint8_t(p[1])});
            return QByteArray();
        };
        t.s.proto.StopAckOwed = owed;
        t.runner.SetTestCommand(atTiming, -1);
        t.runner.RunActiveTest(atTiming, true);
        QCOMPARE(int(t.runner.LastResult), int(owed ? ActiveTestRunner::Result::Accepted
                                                    : ActiveTestRunner::Result::Refused));
        QCOMPARE(t.s.ring.StaleAcks(), uint64_t(owed ? 1 : 0));
        QCOMPARE(t.host.calls.contains("refusal"), !owed);
        QVERIFY(!t.s.proto.StopAckOwed);
    }
}

// A stop clicked while a frame pass runs (its event pumping serves the click) waits for its
// acknowledgement inside the pass: the bytes that arrive meanwhile must reach the ring then, not
// stay in the link to turn up later as the answer to the next test, which was then taken for a
// refusal ("Тест не поддерживается").
void TestActiveTest::stopInsideFramePass() {
    SimConfig cfg = config(SimProfile::Default);
    Rig r(cfg);
    QVERIFY(r.identify());
    ActiveTestRunner runner(r.s, r.port, nullptr);
    r.cons.wanted = {tio_CAS_Pos, tio_AAC_Valve};
    QVERIFY(BuildFrameLayout(r.s));
    StartStream(r.s, r.port, true, 1000);
    QVERIFY(QTest::qWaitFor([&] { return r.cons.frames > 3; }, 5000));
    struct StopInPass final : IFrameConsumer {
        Rig& r;
        bool done = false;
        bool ackOwedAfter = true;
        explicit StopInPass(Rig& rig) : r(rig) {}
        void AfterFrame(uint32_t) override {
            if (done) return;
            done = true;
            QVERIFY(r.s.ring.receiving());
            r.s.ecu.State = sst_Idle;
            r.port.StopStream();
            ackOwedAfter = r.s.proto.StopAckOwed;
        }
    } stopper(r);
    FrameConsumerRegistration reg(r.s.frames, FrameSlot::Chart, &stopper);
    QVERIFY(QTest::qWaitFor([&] { return stopper.done; }, 5000));
    QVERIFY2(!stopper.ackOwedAfter, "the stop inside the pass did not see its acknowledgement");
    QVERIFY(!r.port.DemoLink()->Device()->streaming());
    QTest::qWait(100);
    runner.SetTestCommand(atTiming, 3);
    runner.RunActiveTest(atTiming, true);
    QCOMPARE(int(runner.LastResult), int(ActiveTestRunner::Result::Accepted));
    QCOMPARE(r.s.ring.StaleAcks(), uint64_t(0));
    QCOMPARE(r.port.DemoLink()->Device()->activeTestValue(0x82), 3);
}

QTEST_GUILESS_MAIN(TestActiveTest)
#include "tst_activetest.moc"
