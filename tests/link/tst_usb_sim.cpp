// The USB link end to end: the port front end, the real kamet202 library and kamet-sim --usb
// serving the device on a local socket. The library is loaded with the program, so CTest hands
// this program the socket path in KAMET202_DEVICE; one port front end serves every case, because
// freeing the USB link stops the library for the rest of the process.

#include "demorig.h"

#include "link/usbport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {

// Starts kamet-sim for one test case, serving the USB device on the given socket and recording
// what the adapter is told into a file. Only the constructor and destructor touch the process, so
// the process lives exactly as long as the object, and a case must check ready() before opening
// the port.
class UsbSim {
  public:
    UsbSim(const QString& socket, const QStringList& args, const QString& record) {
        QStringList all{QStringLiteral("--usb"), socket, QStringLiteral("--record"), record};
        m_p.start(QStringLiteral(KAMET_SIM), all + args);
        m_p.waitForStarted();
        // Ready means the socket file appeared within 5 seconds while the process still runs. If
        // the process exits early, the wait stops at once and ready stays false instead of waiting
        // out the timeout.
        m_ready = QTest::qWaitFor(
                      [&] { return QFileInfo::exists(socket) || m_p.state() != QProcess::Running; },
                      5000) &&
                  m_p.state() == QProcess::Running;
    }
    // Asks the process to end, and kills it only if it has not finished within 3 seconds, so the
    // next case never meets a simulator left over from this one.
    ~UsbSim() {
        m_p.terminate();
        if (!m_p.waitForFinished(3000)) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }
    bool ready() const { return m_ready; }

  private:
    QProcess m_p;
    bool m_ready = false;
};

} // namespace

// One session, recorder, consumer and port front end serve every case, so each case starts with
// fresh() to clear what the previous case left behind.
class TestUsbSim : public QObject {
    Q_OBJECT
  private:
    KametSession s;
    Recorder rec;
    Consumers cons{s};
    std::unique_ptr<TECUPort> port;
    std::unique_ptr<SearchSequence> search;
    QString socket;
    QTemporaryDir dir;

    // Closes the port before the profile changes and empties the recorded lines, losses and
    // consumer counts, so each case's checks see only its own output.
    void fresh(uint8_t profile) {
        port->SetActive(false);
        s.ecu.SetProfile(profile);
        rec.lines.clear();
        rec.losses.clear();
        cons.wanted.clear();
        cons.frames = 0;
    }
    QString record() const { return dir.filePath(QStringLiteral("sim.txt")); }
    // Gives an empty string while the file cannot be opened, so a QTRY check on it simply retries
    // until the simulator has written its record.
    QString recorded() const {
        QFile f(record());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

  private slots:
    void initTestCase() {
        socket = qEnvironmentVariable("KAMET202_DEVICE");
        QVERIFY2(!socket.isEmpty(), "KAMET202_DEVICE names the stand-in's socket");
        // The library takes its device path from the environment, so this check fails early when
        // CTest did not pass the socket.
        QCOMPARE(TECUUSBPort::DevicePath(), socket);
        rec.attach(s);
        s.seams.stream = &cons;
        port = std::make_unique<TECUPort>(s);
        search = std::make_unique<SearchSequence>(s, *port);
        // Any open failure fails the running case with the port's own message.
        port->onOpenFailure = [](const QString&, const QString& text) { QFAIL(qPrintable(text)); };
    }
    void cleanupTestCase() {
        // The search was built on *port, so it is freed first and never outlives the port it
        // refers to.
        search.reset();
        port.reset();
    }

    void noAdapterKeepsSearching() {
        fresh(ProfileDefault);
        // No simulator runs in this case, so the socket must not exist; the port still opens and
        // the search keeps going.
        QVERIFY(!QFileInfo::exists(socket));
        port->Open(QStringLiteral("usb"));
        QVERIFY(port->IsOpen());
        QCOMPARE(port->PortName(), QStringLiteral("USB"));
        QCOMPARE(int(port->LinkKind()), int(lkUsb));
        QVERIFY(rec.lines.contains(QStringLiteral("\tПорт USB открыт")));
        QTRY_VERIFY_WITH_TIMEOUT(rec.lines.contains(QStringLiteral("\tПоиск Kamet")), 3000);
        QCOMPARE(s.ecu.State, uint8_t(sst_Searching));
        QCOMPARE(s.ring.count(), 0);
        port->SetActive(false);
        QVERIFY(!port->IsOpen());
        // The closing line is accepted in either of two recorded forms.
        QVERIFY(rec.lines.contains(QStringLiteral("\x03Порт закрыт")) ||
                rec.lines.last().endsWith(QStringLiteral("Порт закрыт")));
    }

    // Identification over USB: adapter command 4 follows it, with 0x0A for the A/T ECU, and the
    // A/T ECU is refused by firmware whose text starts below '5'.
    void identify_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("lineMode");
        // The lineMode column is the text the simulator records after "cmd 4: line mode"; the
        // refused row has none because command 4 must never be sent.
        QTest::newRow("engine") << int(ProfileDefault) << QStringList{} << true << "[00]";
        QTest::newRow("KA24E, other command table")
            << int(ProfileKA24E) << QStringList{"--profile", "ka24e", "--table", "alt"} << true
            << "[00]";
        QTest::newRow("A/T, firmware 0x32")
            << int(ProfileAT) << QStringList{"--profile", "at", "--firmware", "50"} << true
            << "[0A]";
        QTest::newRow("A/T, firmware 49 refused")
            << int(ProfileAT) << QStringList{"--profile", "at", "--firmware", "49"} << false
            << QString();
    }
    void identify() {
        QFETCH(int, profile);
        QFETCH(QStringList, simArgs);
        QFETCH(bool, ready);
        QFETCH(QString, lineMode);
        fresh(uint8_t(profile));
        UsbSim sim(socket, simArgs, record());
        QVERIFY(sim.ready());
        port->Open(QStringLiteral("USB"));
        if (ready) {
            QTRY_VERIFY_WITH_TIMEOUT(s.ecu.State == sst_Ready, 15000);
            QVERIFY(rec.lines.contains(QStringLiteral("\tСерийный номер: KM200417")));
            QTRY_VERIFY_WITH_TIMEOUT(recorded().contains("cmd 4: line mode " + lineMode), 2000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rec.lines.join('\n').contains(QStringLiteral(
                                         "Работа с ECU A/T через порт USB не возможна.")),
                                     15000);
            QTRY_VERIFY(!port->IsOpen() || s.ecu.State == sst_Idle);
            QVERIFY(!recorded().contains(QStringLiteral("cmd 4")));
        }
    }

    void stream_data() {
        QTest::addColumn<int>("profile");
        QTest::newRow("engine") << int(ProfileDefault);
        QTest::newRow("A/T") << int(ProfileAT);
    }
    void stream() {
        QFETCH(int, profile);
        const bool at = profile == ProfileAT;
        fresh(uint8_t(profile));
        UsbSim sim(socket, at ? QStringList{"--profile", "at"} : QStringList{}, record());
        QVERIFY(sim.ready());
        port->Open(QStringLiteral("USB"));
        QTRY_VERIFY_WITH_TIMEOUT(s.ecu.State == sst_Ready, 15000);
        cons.wanted =
            at ? std::vector<TTypeIOPanel>{tio_AT_RPM, tio_AT_BAT}
               : std::vector<TTypeIOPanel>{tio_CAS_Pos, tio_Coolant_temp, tio_Battery_Voltage};
        // The layout must build from the wanted items before the stream can start.
        QVERIFY(BuildFrameLayout(s));
        StartStream(s, *port, true, 1000);
        QCOMPARE(s.ecu.State, uint8_t(sst_Streaming));
        // At least 40 frames in 5 seconds shows the stream keeps flowing, and a battery value
        // above 10 shows the bytes were decoded, not just counted.
        QTRY_VERIFY_WITH_TIMEOUT(cons.frames >= 40, 5000);
        QVERIFY(s.ecu.Item(at ? tio_AT_BAT : tio_Battery_Voltage)->RealValue > 10);
        // The stop reaches the ECU and its acknowledgement comes back through the library.
        s.ecu.State = sst_Idle;
        port->StopStream();
        const int frames = cons.frames;
        QTest::qWait(300);
        QVERIFY(cons.frames - frames <= 1);
        QVERIFY(recorded().contains(QStringLiteral("cmd 3: to ECU [30]")));
    }
};

QTEST_GUILESS_MAIN(TestUsbSim)
#include "tst_usb_sim.moc"
