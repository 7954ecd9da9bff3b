// The engine's stream signals on the DEMO link, without a window (as kamet-cli and the
// active-test runner use it): one streamStarted when the ECU is told to stream, one streamStopped
// when the stream ends, whether by a stop, by a new start that stops first, or by the link
// closing under it, or by an active test quieting the link; nothing for a stop while nothing
// streams. What a start asks of its consumers, a test's course and a failed open arrive as
// signals too, and a frame hold keeps frames from being processed.

#include "link/ecuport.h"
#include "link/engine.h"
#include "link/engine_testaccess.h"
#include "protocol/frames.h"
#include "protocol/identify.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"
#include "sim/simdevice.h"

#include <QSignalSpy>
#include <QtTest>

#include <vector>

namespace {

// Counts frames as a consumer registered through the engine, for its own lifetime.
class Consumers final : public IStreamConsumers, public IFrameConsumer {
  public:
    explicit Consumers(KametEngine& e) : m_e(e), m_s(testSession(e)) {
        m_e.addFrameConsumer(FrameSlot::DataLog, this);
    }
    ~Consumers() override { m_e.removeFrameConsumer(this); }
    std::vector<TTypeIOPanel> wanted{tio_CAS_Pos, tio_Coolant_temp};
    int frames = 0;
    void MarkNeeds() override {
        for (TTypeIOPanel k : wanted)
            m_s.ecu.SetSelected(m_s.ecu.Item(k), true);
    }
    void PrepareLog() override {}
    void EnforceRegisterLimit() override {}
    void ShowLimitWarning(const QString&, const QString&) override {}
    void AfterFrame(uint32_t) override { ++frames; }

  private:
    KametEngine& m_e;
    KametSession& m_s;
};

enum class End { Stop, LinkClosed, RestartThenStop, IdleValveHold };

bool openDemo(KametEngine& e) {
    e.openPort(QStringLiteral("DEMO"));
    return QTest::qWaitFor([&e] { return e.ecuState() == sst_Ready; }, 10000);
}

} // namespace

class TestEngineStream : public QObject {
    Q_OBJECT
  private slots:
    void endings_data() {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("starts");
        QTest::newRow("stop") << int(End::Stop) << 1;
        QTest::newRow("link closed") << int(End::LinkClosed) << 1;
        QTest::newRow("a start that stops first, then stop") << int(End::RestartThenStop) << 2;
        // The hold quiets the link with its own stop byte before it sends the valve command.
        QTest::newRow("idle-valve hold") << int(End::IdleValveHold) << 1;
    }
    void endings() {
        QFETCH(int, end);
        QFETCH(int, starts);
        KametEngine e;
        KametSession& s = testSession(e);
        Consumers cons(e);
        s.seams.stream = &cons;
        QSignalSpy started(&e, &KametEngine::streamStarted);
        QSignalSpy stopped(&e, &KametEngine::streamStopped);

        e.openPort(QStringLiteral("DEMO"));
        QTRY_VERIFY_WITH_TIMEOUT(s.ecu.State == sst_Ready, 10000);
        e.stopStream(); // nothing streams: no signal
        s.ecu.State = sst_Ready;
        QCOMPARE(stopped.size(), 0);

        QVERIFY(BuildFrameLayout(s));
        QVERIFY(e.startStream(1000));
        QCOMPARE(started.size(), 1);
        QCOMPARE(stopped.size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(cons.frames >= 3, 5000); // the stream really flows

        switch (End(end)) {
        case End::Stop:
            e.stopStream();
            break;
        case End::LinkClosed:
            e.closePort();
            break;
        case End::RestartThenStop:
            StartStream(s, testPort(e), true, 1000);
            QCOMPARE(stopped.size(), 1);
            QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
            e.stopStream();
            break;
        case End::IdleValveHold:
            QVERIFY(e.holdIdleValve(100));
            QVERIFY(s.ecu.State != sst_Streaming);
            break;
        }
        QCOMPARE(started.size(), starts);
        QCOMPARE(stopped.size(), starts);
        QVERIFY(!s.proto.StreamOn);
        QVERIFY(!e.streaming());
        e.shutdown();
    }

    // Nobody replaces the engine's own seams here: the frame's contents are asked for, and its
    // limit reported, through signals.
    void layoutSignals_data() {
        QTest::addColumn<bool>("tooMany");
        QTest::newRow("fits") << false;
        QTest::newRow("over the ECU's capacity") << true;
    }
    void layoutSignals() {
        QFETCH(bool, tooMany);
        KametEngine e;
        QVERIFY(openDemo(e));
        TECU& ecu = testSession(e).ecu;
        int wantedRegisters = 0;
        QObject::connect(&e, &KametEngine::streamContentsAsked, [&] {
            wantedRegisters = 0;
            ecu.ForEachRegisterItem([&](TECUItem* item) {
                if (!item->Supported || (!tooMany && item->Kind != tio_CAS_Pos)) return;
                ecu.SetSelected(item, true);
                wantedRegisters += item->RegisterCount;
            });
        });
        QSignalSpy asked(&e, &KametEngine::streamContentsAsked);
        QSignalSpy limited(&e, &KametEngine::streamLayoutLimited);
        QSignalSpy exceeded(&e, &KametEngine::streamLimitExceeded);

        const KametEngine::Layout layout = e.buildFrameLayout();
        QCOMPARE(wantedRegisters > e.streamCapacity(), tooMany);
        QCOMPARE(layout == KametEngine::Layout::TooManyParams, tooMany);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(limited.size(), 1);
        QCOMPARE(exceeded.size(), tooMany ? 1 : 0);
        if (tooMany) return;

        // The start asks again; a held layout (a power balance run) is not asked for.
        QVERIFY(e.startStream(1000));
        QCOMPARE(asked.size(), 2);
        e.setLayoutHold([] { return true; });
        e.requestStream(1000, true);
        QVERIFY(e.streaming());
        QCOMPARE(asked.size(), 2);
        QCOMPARE(exceeded.size(), 0);
        e.stopStream();
    }

    // A test's course as the test window hears it, a refusal naming the test.
    void activeTestSignals() {
        SimConfig cfg;
        cfg.refusedTests = std::vector<uint8_t>{0x90}; // the MAP switch solenoid
        KametEngine e;
        testPort(e).SetDemoConfig(cfg);
        QVERIFY(openDemo(e));
        QSignalSpy running(&e, &KametEngine::activeTestRunning);
        QSignalSpy idle(&e, &KametEngine::activeTestIdle);
        QSignalSpy refused(&e, &KametEngine::activeTestRefused);
        QSignalSpy maxMin(&e, &KametEngine::maxMinResetWanted);
        QSignalSpy stopWanted(&e, &KametEngine::streamStopWanted);

        e.setTestCommand(atMapSwSolenoid, 1);
        QCOMPARE(e.runActiveTest(atMapSwSolenoid, true), ActiveTestRunner::Result::Refused);
        QCOMPARE(running.size(), 1);
        QCOMPARE(maxMin.size(), 1);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.at(0).at(0).toInt(), int(atMapSwSolenoid));
        // The refusal ended the stream: whoever offers СТОП is asked to follow.
        QCOMPARE(stopWanted.size(), 1);

        e.stopActiveTest();
        QCOMPARE(idle.size(), 1);
        QCOMPARE(stopWanted.size(), 2);
        QCOMPARE(refused.size(), 1);
    }

    // A port that cannot be opened: the warning goes to whoever listens for it, else into the
    // status log as an error line; never both.
    void openFailure_data() {
        QTest::addColumn<bool>("listened");
        QTest::newRow("a window listens") << true;
        QTest::newRow("nobody listens") << false;
    }
    void openFailure() {
        QFETCH(bool, listened);
        KametEngine e;
        QStringList warnings;
        if (listened)
            QObject::connect(&e, &KametEngine::openFailed,
                             [&](const QString&, const QString& text) { warnings << text; });
        QStringList errors;
        QObject::connect(&e, &KametEngine::statusMessage, [&](const StatusMessage& m) {
            if (m.style == StatusStyle::Error) errors << m.text;
        });
        e.openPort(QStringLiteral("/nonexistent/kamet-test-tty"));
        QVERIFY(!e.portIsOpen());
        const QStringList& got = listened ? warnings : errors;
        QCOMPARE(got.size(), 1);
        QVERIFY2(got.front().contains(QStringLiteral("/nonexistent/kamet-test-tty")),
                 qPrintable(got.front()));
        QCOMPARE((listened ? errors : warnings).size(), 0);
    }

    // While a frame hold lasts no frame reaches a consumer; afterwards they flow again. After
    // shutdown the hold stays, also past a guard that ends later.
    void frameHold() {
        KametEngine e;
        Consumers cons(e);
        testSession(e).seams.stream = &cons;
        QVERIFY(openDemo(e));
        QVERIFY(BuildFrameLayout(testSession(e)));
        QVERIFY(e.startStream(1000));
        QTRY_VERIFY_WITH_TIMEOUT(cons.frames >= 3, 5000);
        int held = 0;
        {
            const auto hold = e.holdFrames();
            QVERIFY(e.framesHeld());
            held = cons.frames;
            QTest::qWait(300); // the stream goes on arriving meanwhile
            QCOMPARE(cons.frames, held);
        }
        QVERIFY(!e.framesHeld());
        QTRY_VERIFY_WITH_TIMEOUT(cons.frames > held + 2, 5000);
        e.stopStream();
        {
            const auto hold = e.holdFrames();
            e.shutdown();
        }
        QVERIFY(e.framesHeld());
        QVERIFY(e.exchangeBusy());
    }
};

QTEST_MAIN(TestEngineStream)
#include "tst_engine_stream.moc"
