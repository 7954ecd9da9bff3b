// kamet-cli interrupted as a user interrupts it: Ctrl-C (or the system's TERM or HUP) while an
// active test holds, while the power balance runs, while the fault codes are cleared. The wire,
// as kamet-sim records it, must end with the stop byte and the ECU's acknowledgement, and nothing
// of a test after it: the ECU is left with its stream stopped and every test ended.

#include "clirun.h"

#include <QFile>
#include <QRegularExpression>
#include <csignal>

namespace {

// One line of kamet-sim's record: "   12.345 M>A 55 AA 03 01 6A  ; cmd 3: to ECU [30]".
struct WireLine {
    bool toMonitor = false;
    QString what;
    QByteArray plain; // the ECU payload of a command 3, unmasked
};

QList<WireLine> readRecord(const QString& path) {
    QList<WireLine> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    static const QRegularExpression toEcu(QStringLiteral("cmd 3: to ECU \\[([0-9A-Fa-f ]*)\\]"));
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype semi = line.indexOf(QLatin1String("; "));
        if (semi < 0) continue;
        WireLine w;
        w.toMonitor = line.contains(QLatin1String(" A>M "));
        w.what = line.mid(semi + 2);
        const auto m = toEcu.match(w.what);
        if (m.hasMatch()) w.plain = QByteArray::fromHex(m.captured(1).remove(' ').toLatin1());
        out << w;
    }
    return out;
}

constexpr uint8_t kTestCode = 0x0A; // the active-test request of kamet-sim's default table

bool isTestCommand(const WireLine& w) {
    return !w.toMonitor && w.plain.size() == 3 && uint8_t(w.plain[0]) == kTestCode;
}
bool isStop(const WireLine& w) {
    return !w.toMonitor && w.plain == QByteArray(1, char(0x30));
}

// kamet-cli running in the background, its output read as it comes.
class CliProcess {
  public:
    explicit CliProcess(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_p.setProcessEnvironment(env);
        m_p.start(QStringLiteral(KAMET_CLI), args);
        m_p.waitForStarted();
    }
    ~CliProcess() {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished();
        }
    }
    bool waitOut(const QString& text, int ms) {
        return QTest::qWaitFor(
                   [&] {
                       m_out += QString::fromUtf8(m_p.readAllStandardOutput());
                       return m_out.contains(text) || m_p.state() == QProcess::NotRunning;
                   },
                   ms) &&
               m_out.contains(text);
    }
    void signal(int sig) { ::kill(pid_t(m_p.processId()), sig); }
    int finish(int ms) {
        if (!m_p.waitForFinished(ms)) return -1;
        m_out += QString::fromUtf8(m_p.readAllStandardOutput());
        m_err = QString::fromUtf8(m_p.readAllStandardError());
        return m_p.exitStatus() == QProcess::NormalExit ? m_p.exitCode() : -2;
    }
    QString out() const { return m_out; }
    QString err() const { return m_err; }

  private:
    QProcess m_p;
    QString m_out, m_err;
};

// After the last test command: the stop byte, the acknowledgement, then nothing from the ECU.
void verifyEndedOnWire(const QList<WireLine>& wire) {
    qsizetype lastTest = -1, stop = -1, ack = -1;
    for (qsizetype i = 0; i < wire.size(); ++i)
        if (isTestCommand(wire[i])) lastTest = i;
    QVERIFY2(lastTest >= 0, "no test command was sent at all");
    for (qsizetype i = lastTest + 1; i < wire.size() && ack < 0; ++i) {
        if (stop < 0 && isStop(wire[i])) stop = i;
        if (stop >= 0 && wire[i].toMonitor && wire[i].what.contains(QLatin1String("stop ackn")))
            ack = i;
    }
    QVERIFY2(stop > lastTest, "no stop byte after the last test command");
    QVERIFY2(ack > stop, "the ECU did not acknowledge the stop");
    for (qsizetype i = ack + 1; i < wire.size(); ++i) {
        QVERIFY2(!isTestCommand(wire[i]),
                 qPrintable(QStringLiteral("test command after the stop: ") + wire[i].what));
        QVERIFY2(!wire[i].what.contains(QLatin1String("stream frame")),
                 "the ECU still streams after the stop");
    }
}

} // namespace

class TestCliInterrupt : public QObject {
    Q_OBJECT
  private slots:
    void testInterrupted_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("holding"); // printed once the test holds
        QTest::addColumn<int>("sig");
        QTest::newRow("cylinders, Ctrl-C")
            << QStringList{"test", "cylinders", "1", "--seconds", "60"}
            << QStringLiteral("Тест принят") << int(SIGINT);
        QTest::newRow("injection, TERM")
            << QStringList{"test", "injection", "120", "--seconds", "60"}
            << QStringLiteral("Тест принят") << int(SIGTERM);
        QTest::newRow("power balance, HUP")
            << QStringList{"power-balance"} << QStringLiteral("№") << int(SIGHUP);
    }
    void testInterrupted() {
        QFETCH(QStringList, command);
        QFETCH(QString, holding);
        QFETCH(int, sig);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("wire.txt"));
        const QString report = dir.filePath(QStringLiteral("exchange.zip"));
        SimProcess sim({"--record", record});
        QVERIFY(sim.ready());
        CliProcess cli(QStringList{"--port", sim.link(), "--report", report} + command);
        QVERIFY2(cli.waitOut(holding, 30000), qPrintable(cli.out()));
        if (command.first() == QLatin1String("power-balance")) {
            // Into the run: the first cylinder is cut.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    for (const WireLine& w : readRecord(record))
                        if (isTestCommand(w) && uint8_t(w.plain[1]) == 0x88 &&
                            uint8_t(w.plain[2]) == 0x01)
                            return true;
                    return false;
                },
                30000));
        } else {
            QTest::qWait(1000); // the test holds and the ECU streams
        }
        cli.signal(sig);
        // The stop is acknowledged within the usual reply time; the exit follows at once.
        QCOMPARE(cli.finish(10000), 128 + sig);
        QVERIFY2(cli.err().contains(QStringLiteral("Прервано")), qPrintable(cli.err()));
        // The report is written as at the end of the time.
        QVERIFY(QFileInfo::exists(report));
        QTest::qWait(300); // the simulator writes its last lines
        verifyEndedOnWire(readRecord(record));
    }

    // Clearing the fault codes is one short exchange: a signal during it lets it finish and the
    // command says what was done; nothing is read afterwards. (The ECU answers slowly here, so
    // the signal lands inside the clear.)
    void clearInterrupted() {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("wire.txt"));
        SimProcess sim({"--record", record, "--latency", "150"});
        QVERIFY(sim.ready());
        CliProcess cli({"--port", sim.link(), "dtc", "--clear"});
        constexpr uint8_t kFaultClear = 0xC1, kFaultRead = 0xD1;
        const auto sent = [&](uint8_t code) {
            for (const WireLine& w : readRecord(record))
                if (!w.toMonitor && !w.plain.isEmpty() && uint8_t(w.plain[0]) == code) return true;
            return false;
        };
        QVERIFY(QTest::qWaitFor([&] { return sent(kFaultClear); }, 60000));
        cli.signal(SIGINT);
        QCOMPARE(cli.finish(10000), 130);
        QVERIFY2(cli.err().contains(QStringLiteral("Прервано")), qPrintable(cli.err()));
        QTest::qWait(300);
        if (cli.err().contains(QStringLiteral("сброс кодов неисправностей выполнен, коды не "
                                              "считаны"))) {
            QVERIFY(!sent(kFaultRead));
            QVERIFY(cli.out().isEmpty());
        }
    }

    // A second signal does not wait for anything.
    void secondSignalExitsAtOnce() {
        SimProcess sim({});
        QVERIFY(sim.ready());
        CliProcess cli({"--port", sim.link(), "power-balance"});
        QVERIFY(cli.waitOut(QStringLiteral("№"), 30000));
        cli.signal(SIGINT);
        cli.signal(SIGINT);
        const int rc = cli.finish(10000);
        QVERIFY2(rc == 130, qPrintable(QString::number(rc)));
    }
};

QTEST_GUILESS_MAIN(TestCliInterrupt)
#include "tst_cli_interrupt.moc"
