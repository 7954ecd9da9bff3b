// kamet-sim itself, over a real pseudo-terminal: the same monitor session as in-process, the port
// closed and reopened mid-stream, the exchange record, and a clean exit on SIGTERM.

#include "monitorscript.h"
#include "sim/simprofiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Lets SimConfig be a QTest data column, so session_data can hand runMonitorSession the
// configuration the command-line options are meant to produce.
Q_DECLARE_METATYPE(SimConfig)

namespace {

// A MonitorLine on a real clock, to the simulator's pseudo-terminal through its link; every wait
// is a poll bounded by the time left, so no read blocks.
class PtyLine final : public MonitorLine {
  public:
    explicit PtyLine(const QString& path) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK makes
        // open and read return at once, and readFor waits with poll instead.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0) {
            // cfmakeraw switches off canonical input, echo and character translation, so every
            // byte value crosses unchanged and nothing the monitor sends comes back to it.
            termios tio{};
            ::tcgetattr(m_fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~PtyLine() override { close(); }
    // Safe to call twice: m_fd goes to -1, so the destructor after an explicit close does nothing.
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool isOpen() const { return m_fd >= 0; }
    // A short write fails the test through QVERIFY, but that only returns from send; callers find
    // out through QTest::currentTestFailed().
    void send(const QByteArray& bytes) override {
        QVERIFY(::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    }
    // Each pass polls for at most the time left, so the total stays near timeoutMs; the result can
    // exceed n, since one read takes up to 4096 bytes. With elapsed equal to timeoutMs, one last
    // pass polls with 0 ms.
    QByteArray receive(int n, int timeoutMs) override {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < n && t.elapsed() <= timeoutMs)
            got += readFor(int(timeoutMs - t.elapsed()));
        return got;
    }
    // Ends at the first readFor that gets nothing within quietMs, or when limitMs is spent; on a
    // steady stream, drain(100, 1000) returns about a second of it.
    QByteArray drain(int quietMs, int limitMs) override {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs) {
            const QByteArray b = readFor(std::min<int>(quietMs, int(limitMs - t.elapsed())));
            if (b.isEmpty()) break;
            got += b;
        }
        return got;
    }

  private:
    // A negative wait is clamped to 0; a poll timeout or error, end of file and a failed read all
    // give an empty array.
    QByteArray readFor(int ms) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, std::max(ms, 0)) <= 0) return {};
        char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
    int m_fd = -1;
};

// Runs kamet-sim with --link at the path asked for, takes the pty path it prints first, and kills
// it if it is still running when destroyed.
class SimProcess {
  public:
    bool start(const QStringList& args, const QString& link) {
        m_link = link;
        m_proc.setProgram(QStringLiteral(KAMET_SIM_BINARY));
        // --link goes first, so every run gets the link, followed by the test's own options.
        m_proc.setArguments(QStringList{QStringLiteral("--link"), link} + args);
        m_proc.start();
        if (!m_proc.waitForStarted(5000)) return false;
        // The first line of output is the slave path; the link exists by then.
        for (int i = 0; i < 100 && !m_proc.canReadLine(); ++i)
            m_proc.waitForReadyRead(50);
        // After about five seconds (100 waits of 50 ms) without a line this is empty, and start
        // returns false.
        m_slave = QString::fromLocal8Bit(m_proc.readLine()).trimmed();
        return m_slave.startsWith(QLatin1String("/dev/"));
    }
    // The exit code after a normal exit, -1 when it had to be killed after 5 s, -2 when it ended
    // abnormally; the tests want 0 from SIGTERM.
    int terminate() {
        m_proc.terminate(); // SIGTERM
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(1000);
            return -1;
        }
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -2;
    }
    // A test that fails midway returns early, so the process is killed here rather than left
    // serving.
    ~SimProcess() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(1000);
        }
    }
    QString slave() const { return m_slave; }
    // The exit code once it has ended by itself within ms, or -1.
    int exitedWithin(int ms) {
        if (!m_proc.waitForFinished(ms)) return -1;
        return m_proc.exitStatus() == QProcess::NormalExit ? m_proc.exitCode() : -2;
    }
    QString errorOutput() { return QString::fromUtf8(m_proc.readAllStandardError()); }

  private:
    QProcess m_proc;
    QString m_link;
    QString m_slave;
};

// Each value is cut to its low 8 bits, so 0x1FF becomes 0xFF.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (int v : list)
        b.append(char(uint8_t(v)));
    return b;
}

} // namespace

class TestSimPty : public QObject {
    Q_OBJECT

  private slots:
    void session_data();
    void session();
    void survivesReopenMidStream();
    void garbageDoesNotKillIt();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void recordWriteErrorEndsTheRun();

  private:
    // Holds every link and record file; it goes away with the test object.
    QTemporaryDir m_dir;
};

// Each row pairs arguments with the SimConfig they should produce: three profiles with the alt
// table, masks and a serial, then one row for the remaining options.
void TestSimPty::session_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<SimConfig>("config");
    for (SimProfile p : {SimProfile::Default, SimProfile::KA24E, SimProfile::AT}) {
        SimConfig c;
        c.profile = p;
        c.commandTable = SimConfig::altCommandTable();
        c.txMask = 0x3C;
        c.rxMask = 0x96;
        c.serial = "PTY00042";
        const QString name = p == SimProfile::Default ? QStringLiteral("default")
                             : p == SimProfile::KA24E ? QStringLiteral("ka24e")
                                                      : QStringLiteral("at");
        // The masks are given as hex text: "3C" and "96" stand for txMask 0x3C and rxMask 0x96.
        QTest::addRow("%s, alt table, masks", qPrintable(name))
            << QStringList{QStringLiteral("--profile"), name,
                           QStringLiteral("--table"),   QStringLiteral("alt"),
                           QStringLiteral("--tx-mask"), QStringLiteral("3C"),
                           QStringLiteral("--rx-mask"), QStringLiteral("96"),
                           QStringLiteral("--serial"),  QStringLiteral("PTY00042")}
            << c;
    }
    SimConfig c;
    c.requestCapacity = 6;
    // The same two fault codes that "--faults 12:5,21:0" sets.
    c.faultCodes = std::vector<SimFaultCode>{{0x12, 5}, {0x21, 0}};
    // 0x80 + 0x13 is 0x93, the value passed as "--refuse 93".
    c.refusedTests = std::vector<uint8_t>{0x80 + 0x13};
    c.supportedRegisters = std::vector<uint8_t>{0x00, 0x01, 0x08, 0x0C, 0x14, 0x15, 0x16};
    c.partNumber = QStringLiteral("23710-12345");
    QTest::addRow("options: capacity, faults, refused, registers, part")
        << QStringList{QStringLiteral("--capacity"),  QStringLiteral("6"),
                       QStringLiteral("--faults"),    QStringLiteral("12:5,21:0"),
                       QStringLiteral("--refuse"),    QStringLiteral("93"),
                       QStringLiteral("--registers"), QStringLiteral("00,01,08,0C,14,15,16"),
                       QStringLiteral("--part"),      QStringLiteral("23710-12345")}
        << c;
}

void TestSimPty::session() {
    QFETCH(QStringList, args);
    QFETCH(SimConfig, config);
    QVERIFY(m_dir.isValid());
    // Spaces and slashes in the data tag become underscores, so each row gets its own single file
    // name for link and record.
    const QString link = m_dir.filePath(QStringLiteral("port-%1")
                                            .arg(QTest::currentDataTag())
                                            .replace(QLatin1Char(' '), QLatin1Char('_'))
                                            .replace(QLatin1Char('/'), QLatin1Char('_')));
    const QString rec = link + QStringLiteral(".rec");
    SimProcess sim;
    QVERIFY(sim.start(args + QStringList{QStringLiteral("--record"), rec}, link));
    // The link must point at the very pty the simulator printed.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.slave());
    {
        // Scoped so the port is closed before SIGTERM is sent.
        PtyLine line(link);
        QVERIFY(line.isOpen());
        runMonitorSession(line, config);
        if (QTest::currentTestFailed()) return;
    }
    // A clean exit on SIGTERM gives 0, and the link must be removed with it.
    QCOMPARE(sim.terminate(), 0);
    QVERIFY2(!QFileInfo::exists(link), "the symlink must go with the simulator");

    QFile f(rec);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A trailing newline leaves an empty last element, which counts towards the size.
    const QList<QByteArray> lines = f.readAll().split('\n');
    QVERIFY(lines.size() > 50);
    // The first record is the monitor's identify frame, written with its direction and bytes; the
    // second is the adapter's identity answer.
    QVERIFY(lines[0].contains("M>A 55 AA 01 00"));
    QVERIFY(lines[0].contains("identify"));
    QVERIFY(lines[1].contains("A>M"));
    QVERIFY(lines[1].contains("identity"));
}

// One simulator across three rounds; each round leaves a stream running and half a frame sent,
// then closes the port.
void TestSimPty::survivesReopenMidStream() {
    const QString link = m_dir.filePath(QStringLiteral("reopen"));
    SimProcess sim;
    QVERIFY(sim.start({}, link));
    SimConfig cfg;
    for (int round = 0; round < 3; ++round) {
        PtyLine line(link);
        QVERIFY(line.isOpen());
        ScriptedMonitor m(line);
        if (round > 0) {
            // The stream left running by the last round: the ECU still talks. The adapter lost
            // its session with the closed port, so the reopened monitor's plain stop gets through,
            // as the search tick sends it before command 1.
            QVERIFY(!line.receive(20, 500).isEmpty());
            line.send(ScriptedMonitor::frame(3, QByteArray(1, char(0x30))));
            const QByteArray got = line.drain(100, 1000);
            QVERIFY2(got.contains(char(0xCF)), qPrintable(hex(got.right(40))));
        }
        QVERIFY2(m.identify(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(m.error())));
        QCOMPARE(m.serial, cfg.serial);
        // Only the first round wakes the ECU; later ones find it still awake after their stop.
        if (round == 0)
            QCOMPARE(m.ecu(bytes({m.e(0), m.e(0), m.e(1)}), 1), QByteArray(1, char(0x10)));
        m.ecu(bytes({m.e(2), 0x08}), 2);
        // Up to 30 bytes or 500 ms of the stream of register 0x08; at least five one-byte frames
        // must be among them.
        const QByteArray r = m.ecu(bytes({m.e(4)}), 30, 500);
        QVERIFY(framesIn(r, 1).size() >= 5);
        // Close the port in the middle of the stream, with half a command frame sent.
        line.send(QByteArray::fromHex("55AA03"));
        line.close();
        QThread::msleep(100); // a monitor takes at least this long to reopen
    }
    QCOMPARE(sim.terminate(), 0);
    QVERIFY(!QFileInfo::exists(link));
}

// The junk opens with frame bytes and ends with half a frame, so the reader is left mid-frame;
// identify must still work once it times out.
void TestSimPty::garbageDoesNotKillIt() {
    const QString link = m_dir.filePath(QStringLiteral("garbage"));
    SimProcess sim;
    QVERIFY(sim.start({}, link));
    PtyLine line(link);
    QVERIFY(line.isOpen());
    QByteArray junk = QByteArray::fromHex("55AA03FC");
    for (int i = 0; i < 600; ++i)
        junk.append(char((i * 7919 + 13) & 0xFF));
    junk.append(QByteArray::fromHex("55AA0305"));
    line.send(junk);
    QThread::msleep(1800); // past the line time of the junk (~0.6 s) and the frame timeout
    // Throws away whatever the junk drew in answer.
    line.drain(50, 500);
    ScriptedMonitor m(line);
    QVERIFY2(m.identify(), qPrintable(m.error()));
    // With no options the serial is the default configuration's.
    QCOMPARE(m.serial, QByteArray("KM200417"));
    QCOMPARE(sim.terminate(), 0);
}

// Every row must be refused before anything is served.
void TestSimPty::badArgumentsAreRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("profile") << QStringList{QStringLiteral("--profile"), QStringLiteral("diesel")};
    QTest::newRow("table") << QStringList{QStringLiteral("--table"), QStringLiteral("zz")};
    QTest::newRow("mask") << QStringList{QStringLiteral("--tx-mask"), QStringLiteral("100")};
    QTest::newRow("faults") << QStringList{QStringLiteral("--faults"), QStringLiteral("12:999")};
    QTest::newRow("positional") << QStringList{QStringLiteral("extra")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
    QTest::newRow("value missing") << QStringList{QStringLiteral("--noise")};
    // A switch given a value.
    QTest::newRow("value to a switch") << QStringList{QStringLiteral("--wake-zeros=1")};
    // Nine characters are refused, whereas eight-character serials such as PTY00042 are accepted.
    QTest::newRow("serial too long")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("KM2004170")};
    QTest::newRow("serial outside Latin-1")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("KM20041\u0416")};
}

void TestSimPty::badArgumentsAreRefused() {
    QFETCH(QStringList, args);
    QProcess p;
    p.start(QStringLiteral(KAMET_SIM_BINARY), args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Every refused argument ends with exit code 64.
    QCOMPARE(p.exitCode(), 64);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.startsWith(QLatin1String("kamet-sim: ")), qPrintable(err));
    // Nothing was served: no pty path on the first line.
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

// A record that cannot be written (a full disk) is said once and ends the run with an error,
// rather than the exchange going on unrecorded.
void TestSimPty::recordWriteErrorEndsTheRun() {
    // Skipped where /dev/full is missing or not writable.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable()) QSKIP("no /dev/full here");
    const QString link = m_dir.filePath(QStringLiteral("full"));
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--record"), QStringLiteral("/dev/full")}, link));
    PtyLine line(link);
    QVERIFY(line.isOpen());
    ScriptedMonitor m(line);
    // The result is not checked; what matters is that the simulator then ends by itself with exit
    // code 1.
    m.identify(); // the first exchange recorded is the one that fails
    QCOMPARE(sim.exitedWithin(5000), 1);
    const QString err = sim.errorOutput();
    // Exactly once: the write error must not be repeated for later exchanges.
    QCOMPARE(err.count(QStringLiteral("cannot write /dev/full")), 1);
}

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_simpty.moc"
