// The engine's stream signals on the DEMO link, without a window (as kamet-cli and the
// active-test runner use it): one streamStarted when the ECU is told to stream, one streamStopped
// when the stream ends, whether by a stop, by a new start that stops first, or by the link
// closing under it, or by an active test quieting the link; nothing for a stop while nothing
// streams.

#include "link/ecuport.h"
#include "link/engine.h"
#include "protocol/frames.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

#include <QSignalSpy>
#include <QtTest>

#include <vector>

namespace {

// Counts frames as a consumer registered through the engine, for its own lifetime.
class Consumers final : public IStreamConsumers, public IFrameConsumer {
  public:
    explicit Consumers(KametEngine& e) : m_e(e), m_s(e.session()) {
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
        KametSession& s = e.session();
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
            StartStream(s, e.port(), true, 1000);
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
};

QTEST_MAIN(TestEngineStream)
#include "tst_engine_stream.moc"
