// kamet-cli with the port "USB": the kamet202 library in kamet-cli's process, kamet-sim --usb
// as the adapter's USB device. Same results as over a serial line.

#include "clirun.h"

namespace {

// kamet-sim serving the USB device stand-in on a socket in a private folder.
class UsbSimProcess {
  public:
    explicit UsbSimProcess(const QStringList& args) {
        m_socket = m_dir.filePath(QStringLiteral("kamet202.sock"));
        m_p.start(QStringLiteral(KAMET_SIM), QStringList{QStringLiteral("--usb"), m_socket} + args);
        m_p.waitForStarted();
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(m_socket) && t.elapsed() < 5000 &&
               m_p.state() == QProcess::Running)
            QTest::qWait(20);
        // kamet-cli's library finds the device through the environment it inherits.
        qputenv("KAMET202_DEVICE", QFile::encodeName(m_socket));
    }
    ~UsbSimProcess() {
        m_p.terminate();
        if (!m_p.waitForFinished(3000)) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }
    bool ready() const { return QFileInfo::exists(m_socket); }
    QString socket() const { return m_socket; }

  private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_p;
};

} // namespace

class TestCliUsb : public QObject {
    Q_OBJECT
  private slots:
    // The library is loaded by every run, but it starts its reader and ticker (and takes its
    // lock file) only for a run that uses the USB port.
    void libraryIdleOnOtherPorts_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("usbUsed");
        QTest::newRow("DEMO") << QStringList{"--port", "DEMO", "stream", "--frames", "20"} << false;
        QTest::newRow("USB") << QStringList{"--port", "USB", "identify", "--timeout", "2"} << true;
    }
    void libraryIdleOnOtherPorts() {
        QFETCH(QStringList, args);
        QFETCH(bool, usbUsed);
        QTemporaryDir dir;
        const QString device = dir.filePath(QStringLiteral("kamet202.sock"));
        qputenv("KAMET202_DEVICE", QFile::encodeName(device));
        const CliResult r = runCli(args);
        QCOMPARE(r.exitCode == 0, !usbUsed); // no USB device here
        QCOMPARE(QFileInfo::exists(device + QStringLiteral(".lock")), usbUsed);
    }
    void identifyAndStream_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("engine") << "default" << QStringList{};
        QTest::newRow("A/T, firmware 0x32")
            << "at" << QStringList{"--profile", "at", "--firmware", "50"};
    }
    void identifyAndStream() {
        QFETCH(QString, profile);
        QFETCH(QStringList, simArgs);
        UsbSimProcess sim(simArgs);
        QVERIFY(sim.ready());
        const CliResult id = runCli({"--port", "USB", "--profile", profile, "identify"});
        QCOMPARE(id.exitCode, 0);
        QVERIFY2(endsReady(id), qPrintable(id.out + id.err));
        QVERIFY(id.out.contains(QStringLiteral("Порт USB открыт")));

        const CliResult s =
            runCli({"--port", "usb", "--profile", profile, "stream", "--seconds", "2"});
        QCOMPARE(s.exitCode, 0);
        // About 40 frames a second on a 9600 bit/s line, as over the serial link.
        QVERIFY2(s.outLines().size() > 40, qPrintable(QString::number(s.outLines().size())));
        // The stream was stopped: the next run identifies straight away.
        const CliResult again =
            runCli({"--port", "USB", "--profile", profile, "identify", "--timeout", "8"});
        QCOMPARE(again.exitCode, 0);
    }

    void atRefusedOnOldFirmware() {
        UsbSimProcess sim({"--profile", "at", "--firmware", "49"});
        QVERIFY(sim.ready());
        const CliResult r =
            runCli({"--port", "USB", "--profile", "at", "identify", "--timeout", "8"});
        QVERIFY(r.exitCode != 0);
        QVERIFY2((r.out + r.err)
                     .contains(QStringLiteral("Работа с ECU A/T через порт USB не возможна.")),
                 qPrintable(r.out + r.err));
    }

    // A client killed with SIGKILL while its library reads the device (the reader thread polls
    // every 10 ms and holds the device lock for each read): the next client starts at once, and
    // no named semaphore is left behind in /dev/shm. (Killed during the identification: a
    // client killed while streaming leaves the ECU's stream running on the adapter, which is
    // another matter than the lock.)
    void killedClientLeavesNothingBlocking() {
        UsbSimProcess sim({});
        QVERIFY(sim.ready());
        for (const int killAfterMs : {150, 400, 900}) {
            QProcess victim;
            victim.start(QStringLiteral(KAMET_CLI),
                         {"--port", "USB", "identify", "--timeout", "8"});
            QVERIFY(victim.waitForStarted());
            QTest::qWait(killAfterMs);
            victim.kill();
            QVERIFY(victim.waitForFinished(5000));

            const CliResult next = runCli({"--port", "USB", "identify", "--timeout", "8"});
            QVERIFY2(next.exitCode == 0 && endsReady(next),
                     qPrintable(QString::number(killAfterMs) + ": " + next.out + next.err));
            QVERIFY2(!next.err.contains(QStringLiteral("kamet202: ERROR")), qPrintable(next.err));
        }
        // The named semaphores the library once kept for this socket (FNV-1a of its path) are
        // not there: other programs' runs may have their own, this socket's must not exist.
        uint64_t h = 1469598103934665603ull;
        for (const char ch : QFile::encodeName(sim.socket())) {
            h ^= uint8_t(ch);
            h *= 1099511628211ull;
        }
        const QString name = QStringLiteral("sem.kamet202-%1").arg(h, 16, 16, QLatin1Char('0'));
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/dev/shm/") + name), qPrintable(name));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm/") + name + QStringLiteral("-w")));
    }

    // A client killed with SIGKILL while it streams leaves the ECU streaming behind the adapter,
    // which still masks with that client's masks: the next start stops that stream with the
    // stop request and identifies.
    void killedWhileStreamingNextIdentifies() {
        UsbSimProcess sim({});
        QVERIFY(sim.ready());
        QProcess victim;
        victim.start(QStringLiteral(KAMET_CLI), {"--port", "USB", "stream", "--seconds", "120"});
        QVERIFY(victim.waitForStarted());
        // Streaming: the header and a few rows are out.
        QByteArray rows;
        QElapsedTimer t;
        t.start();
        while (rows.count('\n') < 10 && t.elapsed() < 60000 &&
               victim.state() == QProcess::Running) {
            victim.waitForReadyRead(200);
            rows += victim.readAllStandardOutput();
        }
        QVERIFY2(rows.count('\n') >= 10, rows.constData());
        victim.kill();
        QVERIFY(victim.waitForFinished(5000));

        const CliResult next = runCli({"--port", "USB", "identify", "--timeout", "20"});
        QVERIFY2(next.exitCode == 0 && endsReady(next), qPrintable(next.out + next.err));
        // And the run after it finds a quiet line at once (the stream was stopped, not merely
        // talked over).
        const CliResult again = runCli({"--port", "USB", "stream", "--frames", "20"});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.outLines().size(), 21);
    }

    // A device that answers nothing: the identification gives up when the time asked for is
    // over, although every write to the library blocks for a second per attempt.
    void silentDeviceEndsWithinTimeout() {
        UsbSimProcess sim({"--adapter-silent"});
        QVERIFY(sim.ready());
        const CliResult r = runCli({"--port", "USB", "identify", "--timeout", "3"}, 60000);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Kamet не найден")), qPrintable(r.err));
        // The bound is the behaviour under test (not a speed goal), with room for a loaded
        // machine: before, such a wait overran the limit asked 2.4 to 5 times.
        QVERIFY2(r.ms < 2 * 3000, qPrintable(QString::number(r.ms)));
    }

    // A device that goes silent after the stream started (the ECU stops sending, or the USB
    // device stops answering requests at all): the run ends long before the time asked for,
    // says why and fails.
    void silentAfterStreamStartedEnds_data() {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("ECU falls silent") << QStringList{"--ecu-silent-after", "20"};
        QTest::newRow("USB device hangs") << QStringList{"--usb-silent-after", "20"};
    }
    void silentAfterStreamStartedEnds() {
        QFETCH(QStringList, simArgs);
        UsbSimProcess sim(simArgs);
        QVERIFY(sim.ready());
        const CliResult r =
            runCli({"--port", "USB", "stream", "--seconds", "600", "--timeout", "10"}, 120000);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Нет данных от ЭБУ более 3 с: поток остановлен")),
                 qPrintable(r.err));
        QVERIFY2(r.outLines().size() > 1, qPrintable(r.out)); // it did stream first
        // Generous: the identification, a few frames, 3 s without any, the closing; nowhere
        // near the 600 s asked for.
        QVERIFY2(r.ms < 90000, qPrintable(QString::number(r.ms)));
    }

    void portsNameTheDevice() {
        UsbSimProcess sim({});
        const CliResult r = runCli({"ports"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.outLines().contains(
                     QStringLiteral("USB\tадаптер Kamet на USB (%1)").arg(sim.socket())),
                 qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestCliUsb)
#include "tst_cli_usb.moc"
