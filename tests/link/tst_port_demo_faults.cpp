// The port front end with the in-process demo adapter when things go wrong: a bad line, an ECU
// that falls silent, too many parameters, the user disconnecting mid-way. Real time.

#include "demorig.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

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
        StartStream(r.s, r.port, true, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(r.cons.frames >= 20, 3000);
        const int first = r.cons.frames;
        QTRY_VERIFY_WITH_TIMEOUT(r.cons.frames - first >= 20, 5000);
    }

    void ecuGoesSilentMidStream() {
        SimConfig cfg = config(SimProfile::Default);
        cfg.ecuSilentAfterFrames = 15;
        Rig r(cfg);
        QVERIFY(r.identify());
        r.cons.wanted = {tio_CAS_Pos};
        QVERIFY(BuildFrameLayout(r.s));
        StartStream(r.s, r.port, true, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(r.cons.frames, 15, 3000);
        r.s.ecu.State = sst_Idle;
        QElapsedTimer t;
        t.start();
        r.port.StopStream(); // no acknowledgement ever comes
        QVERIFY2(t.elapsed() < 1800, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(r.s.proto.BusyCounter, 0);
    }

    void stopAfterTheWindowWasHeldUp() {
        // The window stalls for a second (a long paint, a dialog) while the ECU streams: the
        // frames of that second wait unread in the link. A stop then must still be sent, or the
        // next request meets the running stream.
        Rig r(config(SimProfile::Default));
        QVERIFY(r.identify());
        r.cons.wanted = {tio_CAS_Pos, tio_Coolant_temp};
        QVERIFY(BuildFrameLayout(r.s));
        StartStream(r.s, r.port, true, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(r.cons.frames >= 5, 3000);
        const int stopsBefore = r.stopBytesSent();
        QThread::msleep(1100); // no event served: nothing is read meanwhile
        r.s.ecu.State = sst_Idle;
        r.port.StopStream();
        QCOMPARE(r.stopBytesSent(), stopsBefore + 1);
        QTest::qWait(200);
        const int frames = r.cons.frames;
        QTest::qWait(300);
        QCOMPARE(r.cons.frames, frames); // the stream is over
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
        QVERIFY(!r.search.SearchTimer().isActive());
        QVERIFY(!r.rec.lines.contains(QChar(5) + QStringLiteral("Kamet готов к работе")));
        QVERIFY(r.rec.lines.contains(QChar(3) + QStringLiteral("Порт закрыт")));
    }
};

QTEST_GUILESS_MAIN(TestPortDemoFaults)
#include "tst_port_demo_faults.moc"
