// kamet-cli against kamet-sim over a real pseudo-terminal: the ways a run can go wrong.

#include "clirun.h"

// Each test starts kamet-sim, points kamet-cli at its link and checks the exit code, the stderr
// message and how long the failing run takes.
class TestCliFaults : public QObject {
    Q_OBJECT
  private slots:
    void failures_data() {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QString>("message");
        // Each row sets one fault in the simulator: a silent adapter, an ECU silent from the first
        // request, or a command table without the stop byte; all must exit with 1.
        QTest::newRow("no adapter") << QStringList{"--adapter-silent"} << "Kamet не найден";
        QTest::newRow("ECU not answering")
            << QStringList{"--ecu-silent-after", "0"} << "ECU не отвечает";
        QTest::newRow("command table without the stop byte")
            << QStringList{"--table", "wrong"} << "Не определен код";
    }
    void failures() {
        QFETCH(QStringList, simArgs);
        QFETCH(QString, message);
        SimProcess sim(simArgs);
        QVERIFY(sim.ready());
        const CliResult r = runCli({"--port", sim.link(), "--timeout", "4", "identify"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // The --timeout of 4 must bound the failing run to under 8 s and keep the ready line from
        // appearing.
        QVERIFY(!endsReady(r));
        QVERIFY(r.ms < 8000);
    }

    void portMissingOrBusy() {
        const CliResult missing = runCli({"--port", "/tmp/no-such-kamet-tty", "identify"});
        // A device path that does not exist exits with 3, the same code as a busy port.
        QCOMPARE(missing.exitCode, 3);
        QVERIFY(missing.err.contains(QStringLiteral("не найдено")));

        SimProcess sim({});
        QVERIFY(sim.ready());
        QProcess holder;
        // A six-second stream holds the port; waitForReadyRead makes sure it has opened the port
        // before the second run tries to.
        holder.start(QStringLiteral(KAMET_CLI), {"--port", sim.link(), "stream", "--seconds", "6"});
        QVERIFY(holder.waitForReadyRead(8000));
        const CliResult busy = runCli({"--port", sim.link(), "identify"});
        QCOMPARE(busy.exitCode, 3);
        QVERIFY2(busy.err.contains(QStringLiteral("Возможно порт занят другой программой")),
                 qPrintable(busy.err));
        QVERIFY(holder.waitForFinished(10000));
        // The holder must still finish normally after the busy run was refused.
        QCOMPARE(holder.exitCode(), 0);
    }

    // Noise and lost bytes on the line: the stream resynchronises and keeps going.
    void noisyLineKeepsStreaming() {
        // A fixed seed makes the noise and byte drops repeatable; more than 40 rows in 2 s show
        // that the stream resynchronises instead of stalling.
        SimProcess sim({"--noise", "20", "--drop", "5", "--seed", "3"});
        QVERIFY(sim.ready());
        const CliResult s = runCli({"--port", sim.link(), "stream", "--seconds", "2"});
        QCOMPARE(s.exitCode, 0);
        QVERIFY2(s.outLines().size() > 40, qPrintable(QString::number(s.outLines().size())));
    }

    // The adapter goes away in the middle of a stream: a clear message, no hang.
    void adapterVanishesMidStream() {
        auto sim = std::make_unique<SimProcess>(QStringList{});
        QVERIFY(sim->ready());
        QProcess cli;
        cli.start(QStringLiteral(KAMET_CLI), {"--port", sim->link(), "stream", "--seconds", "30"});
        // The header and a few rows: the stream runs.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count('\n') >= 4, 8000);
        // Destroying the simulator takes the adapter away mid-stream; the CLI must notice within 4
        // s and exit with 1.
        sim.reset();
        QElapsedTimer t;
        t.start();
        QVERIFY(cli.waitForFinished(5000));
        QVERIFY(t.elapsed() < 4000);
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY(QString::fromUtf8(cli.readAllStandardError())
                    .contains(QStringLiteral("Связь с адаптером потеряна")));
    }
};

QTEST_GUILESS_MAIN(TestCliFaults)
#include "tst_cli_faults.moc"
