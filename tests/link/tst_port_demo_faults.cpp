// The port front end with the in-process demo adapter when things go wrong: a bad line, an ECU
// that falls silent, too many parameters, the user disconnecting mid-way. Real time.

#include "scriptport.h"

#include "link/demolink.h"
#include "link/ecuport.h"
#include "protocol/streamstart.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

class Consumers final : public IStreamConsumers, public IFrameConsumers {
  public:
    explicit Consumers(KametSession& s) : m_s(s) {}
    std::vector<TTypeIOPanel> wanted;
    int frames = 0;
    int warnings = 0;
    void MarkNeeds() override {
        for (TTypeIOPanel k : wanted)
            m_s.ecu.SetSelected(m_s.ecu.Item(k), true);
    }
    void PrepareLog() override {}
    void EnforceRegisterLimit() override {}
    void ShowLimitWarning(const QString&, const QString&) override { ++warnings; }
    bool LogOn() const override { return true; }
    uint32_t LogInterval() const override { return 0; }
    void AppendLogRow() override { ++frames; }

  private:
    KametSession& m_s;
};

struct Rig {
    KametSession s;
    Recorder rec;
    Consumers cons{s};
    TECUPort port{s};
    QStringList failures;
    explicit Rig(const SimConfig& cfg) {
        rec.attach(s);
        s.seams.stream = &cons;
        s.seams.frames = &cons;
        s.ecu.SetProfile(uint8_t(cfg.profile));
        port.SetDemoConfig(cfg);
        port.onOpenFailure = [this](const QString&, const QString& text) { failures << text; };
    }
    bool identify() {
        port.Open(QStringLiteral("demo"));
        return QTest::qWaitFor([this] { return s.ecu.State == sst_Ready; }, 10000);
    }
    int stopBytesSent() const {
        int n = 0;
        for (size_t i = 0; i < rec.records.size(); ++i)
            n += rec.records[i] == cmdPassThrough && rec.payloads[i].size() == 1 &&
                 uint8_t(rec.payloads[i][0]) == uint8_t(0x30 ^ s.proto.TxMask);
        return n;
    }
};

SimConfig config(SimProfile profile) {
    SimConfig c;
    c.profile = profile;
    return c;
}

} // namespace

Q_DECLARE_METATYPE(SimProfile)

class TestPortDemoFaults : public QObject {
    Q_OBJECT
  private slots:
    void tooManyParameters() {
        SimConfig cfg = config(SimProfile::Default);
        cfg.requestCapacity = 5;
        Rig r(cfg);
        QVERIFY(r.identify());
        QCOMPARE(r.s.proto.StreamCapacity, 5);
        r.cons.wanted = {tio_CAS_Pos, tio_MAF_voltage, tio_Coolant_temp, tio_LH_O2_Sensor_Voltage};
        QVERIFY(!BuildFrameLayout(r.s)); // 2 + 2 + 1 + 1 registers
        QCOMPARE(r.cons.warnings, 1);
        QVERIFY(!r.s.ecu.Item(tio_LH_O2_Sensor_Voltage)->Selected);
        QVERIFY(r.s.ecu.Item(tio_Coolant_temp)->Selected);
    }

    void noiseAndDropsKeepStreaming() {
        SimConfig cfg = config(SimProfile::Default);
        cfg.noisePerMille = 30;
        cfg.dropPerMille = 5;
        cfg.seed = 7;
        Rig r(cfg);
        QVERIFY(r.identify());
        r.cons.wanted = {tio_CAS_Pos, tio_Coolant_temp, tio_Battery_Voltage,
                         tio_Throttle_Pos_Sensor};
        QVERIFY(BuildFrameLayout(r.s));
        StartStream(r.s, r.port, true);
        QTRY_VERIFY_WITH_TIMEOUT(r.cons.frames >= 20, 3000);
        const int first = r.cons.frames;
        QTest::qWait(1000);
        QVERIFY2(r.cons.frames - first >= 20, qPrintable(QString::number(r.cons.frames - first)));
    }

    void ecuGoesSilentMidStream() {
        SimConfig cfg = config(SimProfile::Default);
        cfg.ecuSilentAfterFrames = 15;
        Rig r(cfg);
        QVERIFY(r.identify());
        r.cons.wanted = {tio_CAS_Pos};
        QVERIFY(BuildFrameLayout(r.s));
        StartStream(r.s, r.port, true);
        QTRY_COMPARE_WITH_TIMEOUT(r.cons.frames, 15, 3000);
        r.s.ecu.State = sst_Idle;
        QElapsedTimer t;
        t.start();
        r.port.StopStream(); // no acknowledgement ever comes
        QVERIFY2(t.elapsed() < 1800, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(r.s.proto.BusyCounter, 0);
    }

    void reopenSameName() {
        Rig r(config(SimProfile::Default));
        r.port.Open(QStringLiteral("DEMO"));
        r.port.Open(QStringLiteral("DEMO"));
        QCOMPARE(r.rec.opened, 2);
        QCOMPARE(r.rec.closed, 1);
        QVERIFY(r.rec.lines.contains(QChar(3) + QStringLiteral("Порт закрыт")));
        QVERIFY(r.port.IsOpen());
    }

    void disconnectMidIdentification() {
        Rig r(config(SimProfile::Default));
        bool fired = false;
        r.rec.onLine = [&](const QString& line) {
            if (!fired && line == QChar(3) + QStringLiteral("ECU")) {
                fired = true;
                r.port.SetActive(false);
            }
        };
        r.port.Open(QStringLiteral("DEMO"));
        QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!r.s.proto.IdentifyGuard, 5000);
        QCOMPARE(r.s.proto.BusyCounter, 0);
        QVERIFY(!r.port.IsOpen());
        QVERIFY(!r.port.SearchTimer().isActive());
        QVERIFY(!r.rec.lines.contains(QChar(5) + QStringLiteral("Kamet готов к работе")));
        QVERIFY(r.rec.lines.contains(QChar(3) + QStringLiteral("Порт закрыт")));
    }
};

QTEST_GUILESS_MAIN(TestPortDemoFaults)
#include "tst_port_demo_faults.moc"
