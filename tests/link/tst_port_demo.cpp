// The port front end with the in-process demo adapter: the whole identification for every
// profile, the stream start, stopping, the waits, and port names. Real time, real event loop.

#include "demorig.h"

#include <QElapsedTimer>
#include <QTimer>

// Each slot builds a fresh Rig from demorig.h around a simulator config. Waits run on real time
// and the real event loop, so the time bounds below leave room.
class TestPortDemo : public QObject {
    Q_OBJECT
  private slots:
    // Each row pairs a simulator profile with two settings: whether the alternative command table
    // replaces the config's own, and a transmit mask. A zero mask stands for masks off;
    // identifyProfiles derives the receive mask from it.
    void identifyProfiles_data() {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<bool>("altTable");
        QTest::addColumn<int>("txMask");
        QTest::newRow("default, masks on") << SimProfile::Default << false << 0x5A;
        QTest::newRow("default, masks off") << SimProfile::Default << false << 0;
        QTest::newRow("KA24E, other command table") << SimProfile::KA24E << true << 0x5A;
        QTest::newRow("A/T, masks on") << SimProfile::AT << false << 0x5A;
        QTest::newRow("A/T, other command table") << SimProfile::AT << true << 0x21;
    }
    void identifyProfiles() {
        QFETCH(SimProfile, profile);
        QFETCH(bool, altTable);
        QFETCH(int, txMask);
        SimConfig cfg = config(profile);
        cfg.txMask = uint8_t(txMask);
        // The receive mask follows the transmit one: 0xC3 whenever a transmit mask is set, 0
        // otherwise. So the masks-off row expects both masks to be zero after identification.
        cfg.rxMask = txMask ? 0xC3 : 0;
        if (altTable) cfg.commandTable = SimConfig::altCommandTable();
        Rig r(cfg);
        // identify() must succeed before any session field is read. The checks that follow compare
        // what the identification stored against the config the simulator was built from.
        QVERIFY(r.identify());
        QVERIFY(r.rec.lines.contains(QChar(5) + QStringLiteral("Kamet готов к работе")));
        QCOMPARE(r.s.ecu.AdapterSerial, QStringLiteral("KM200417"));
        QCOMPARE(r.s.proto.TxMask, uint8_t(cfg.txMask));
        QCOMPARE(r.s.proto.RxMask, uint8_t(cfg.rxMask));
        // Only entry 2 is compared, as a sample showing that the table chosen in the config
        // reached the protocol state.
        QCOMPARE(r.s.proto.CommandTable[2], cfg.commandTable[2]);
        QVERIFY(!r.s.ecu.EcuNumber.isEmpty());
        // The A/T profile's stream capacity is expected to equal its frame length; for the other
        // profiles it equals their request capacity.
        if (profile == SimProfile::AT)
            QCOMPARE(r.s.proto.StreamCapacity, cfg.atFrameLength);
        else
            QCOMPARE(r.s.proto.StreamCapacity, cfg.requestCapacity);
        // The last ready callback carries true. BusyCounter back at zero shows that every busy
        // mark taken during identification was released.
        QCOMPARE(r.rec.readyCalls.back(), true);
        QCOMPARE(r.s.proto.BusyCounter, 0);
    }

    void streamStart_data() {
        QTest::addColumn<SimProfile>("profile");
        QTest::newRow("engine") << SimProfile::Default;
        QTest::newRow("A/T") << SimProfile::AT;
    }
    void streamStart() {
        QFETCH(SimProfile, profile);
        Rig r(config(profile));
        QVERIFY(r.identify());
        const bool at = profile == SimProfile::AT;
        r.cons.wanted =
            at ? std::vector<TTypeIOPanel>{tio_AT_RPM, tio_AT_BAT}
               : std::vector<TTypeIOPanel>{tio_CAS_Pos, tio_Coolant_temp, tio_Battery_Voltage};
        QVERIFY(BuildFrameLayout(r.s));
        StartStream(r.s, r.port, true, 1000);
        QCOMPARE(r.s.ecu.State, uint8_t(sst_Streaming));
        if (at) {
            QCOMPARE(r.s.frames.FrameLength, 20);
            QCOMPARE(r.s.frames.FrameMap[1], uint8_t(0));
        } else {
            // Three engine parameters take four frame bytes: the fault test counts CAS position as
            // two registers, and coolant and battery as one each. FrameMap is checked from index
            // 1; expected[0] only pads the array so that indices match.
            QCOMPARE(r.s.frames.FrameLength, 4);
            const uint8_t expected[5] = {0, 0x00, 0x01, 0x08, 0x0C};
            for (int i = 1; i <= 4; ++i)
                QCOMPARE(r.s.frames.FrameMap[size_t(i)], expected[i]);
        }
        // Allows up to 3 s of real time for 20 frames to reach the consumer; QTRY serves the event
        // loop while it polls.
        QTRY_VERIFY_WITH_TIMEOUT(r.cons.frames >= 20, 3000);
        if (at) {
            QVERIFY(r.s.ecu.Item(tio_AT_BAT)->RealValue > 10);
            // The registers this ECU lacks (5, 7, 11) are not in its block, so everything after
            // them must still land on its own parameter: an idling engine, first gear, N-P.
            const int rpm = r.s.ecu.Item(tio_AT_RPM)->IntValue;
            QVERIFY2(rpm > 500 && rpm < 2500, qPrintable(QString::number(rpm)));
            QCOMPARE(r.s.ecu.Item(tio_AT_GEA)->IntValue, 1);
            QCOMPARE(r.s.ecu.Item(tio_AT_LVR)->ValueText, QStringLiteral("N-P"));
        } else
            QVERIFY(r.s.ecu.Item(tio_CAS_Pos)->IntValue > 300);

        // Stop: the stop byte goes out and the ECU's acknowledgement ends the wait.
        r.s.ecu.State = sst_Idle;
        // stopBytesSent counts the stop bytes the rig saw go out. Taking the count before the stop
        // lets the check expect exactly one more.
        const int stopsBefore = r.stopBytesSent();
        QElapsedTimer t;
        t.start();
        r.port.StopStream();
        QVERIFY(t.elapsed() < 1500);
        QCOMPARE(r.stopBytesSent(), stopsBefore + 1);
        // Besides the stop byte going out, the demo device must have left streaming and the busy
        // count must be back at zero.
        QVERIFY(!r.port.DemoLink()->Device()->streaming());
        QCOMPARE(r.s.proto.BusyCounter, 0);

        // Long after the last byte nothing is sent.
        QTest::qWait(1000);
        // A second stop a second later finds no stream to end and sends no further stop byte.
        r.port.StopStream();
        QCOMPARE(r.stopBytesSent(), stopsBefore + 1);
    }

    // The rig never opened the port, so Send reports 0 bytes and nothing is recorded, both for
    // Send and for StopStream.
    void sendOnClosedPort() {
        Rig r(config(SimProfile::Default));
        const uint8_t stop = 0x30;
        QCOMPARE(r.port.Send(cmdPassThrough, 1, &stop), 0);
        QVERIFY(r.rec.records.empty());
        r.port.StopStream(); // nothing to stop, nothing to wait for
        QVERIFY(r.rec.records.empty());
    }

    // Stored names are upper-cased, except a device path, which keeps its case. kind holds the
    // link kind as an int; opens says whether Open is expected to succeed.
    void portNames_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("opens");
        // The USB link only starts its poll: it opens whether or not an adapter is there.
        QTest::newRow("usb") << "usb"
                             << "USB" << int(lkUsb) << true;
        QTest::newRow("com3") << "com3"
                              << "COM3" << int(lkSerial) << false;
        QTest::newRow("device path keeps its case")
            << "/tmp/NoSuch/ttyKamet"
            << "/tmp/NoSuch/ttyKamet" << int(lkSerial) << false;
        QTest::newRow("demo") << "Demo"
                              << "DEMO" << int(lkDemo) << true;
    }
    void portNames() {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(int, kind);
        QFETCH(bool, opens);
        Rig r(config(SimProfile::Default));
        // On success Open starts the search: state Searching, search timer running, no failure
        // message. On failure the state stays Idle, the timer stays stopped and a failure message
        // names the stored port.
        r.port.Open(given);
        QCOMPARE(r.port.PortName(), stored);
        QCOMPARE(int(r.port.LinkKind()), kind);
        QCOMPARE(r.port.IsOpen(), opens);
        QCOMPARE(r.failures.isEmpty(), opens);
        QCOMPARE(r.s.ecu.State, uint8_t(opens ? sst_Searching : sst_Idle));
        QCOMPARE(r.search.SearchTimer().isActive(), opens);
        if (!opens) {
            // The failure message begins with the stored name in quotes, followed by a carriage
            // return.
            QVERIFY(r.failures.front().startsWith(
                QStringLiteral("Ошибка при попытке подключения к порту \"%1\"\r").arg(stored)));
            if (kind == lkUsb) QVERIFY(r.failures.front().contains(QStringLiteral("USB")));
            // Send on the port that failed to open writes nothing.
            QCOMPARE(r.port.Send(cmdIdentify, 0, nullptr), 0);
        } else {
            // A successful open logs a tab-indented line naming the stored port.
            QVERIFY(r.rec.lines.contains(QStringLiteral("\tПорт %1 открыт").arg(stored)));
        }
    }

    // The ring already holds 15 bytes. WaitBytes returns the count it holds, 15, not the 11 asked
    // for, and returns without waiting.
    void waitBytesReturnsAtOnce() {
        Rig r(config(SimProfile::Default));
        r.s.ring.append(QByteArray(15, 'x'));
        QElapsedTimer t;
        t.start();
        QCOMPARE(r.port.WaitBytes(11, 400), 15);
        QVERIFY(t.elapsed() < 200);
        // Fewer than wanted: the count after the time-out.
        t.restart();
        // 20 are wanted but 15 are held, so the call runs out its 200 ms and still returns 15.
        QCOMPARE(r.port.WaitBytes(20, 200), 15);
        QVERIFY(t.elapsed() >= 190);
        QVERIFY(t.elapsed() < 1000);
        // With Shutdown set, the wait returns -1 instead of a count.
        r.s.proto.Shutdown = true;
        QCOMPARE(r.port.WaitBytes(20, 200), -1);
    }

    // A timer drips a byte every 50 ms, so the line never stays quiet for 100 ms.
    void waitQuietOnBusyLine() {
        Rig r(config(SimProfile::Default));
        QTimer drip;
        QObject::connect(&drip, &QTimer::timeout, [&] { r.s.ring.append(QByteArray(1, 'x')); });
        drip.start(50);
        r.s.ring.append(QByteArray(1, 'x'));
        QElapsedTimer t;
        t.start();
        // While bytes keep coming, WaitQuiet is expected to give up and return false after at
        // least 950 ms.
        QVERIFY(!r.port.WaitQuiet(100));
        QVERIFY(t.elapsed() >= 950);
        QVERIFY(t.elapsed() < 2500);
        drip.stop();
        // After 150 ms with no drip, the last byte is already older than 100 ms, so WaitQuiet
        // succeeds well inside 300 ms.
        QTest::qWait(150);
        t.restart();
        QVERIFY(r.port.WaitQuiet(100));
        QVERIFY(t.elapsed() < 300);
    }

    // The user disconnects while the identification waits for the ECU.
};

// The core application's event loop is what the QTRY macros and qWait run on.
QTEST_GUILESS_MAIN(TestPortDemo)
#include "tst_port_demo.moc"
