// kamet-cli against kamet-sim over a real pseudo-terminal: the whole road from opening the port
// to a stopped stream, for every profile.

#include "clirun.h"

class TestCliSim : public QObject {
    Q_OBJECT
  private slots:
    void identifyAndStream_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("engine") << "default" << QStringList{"--profile", "engine"};
        QTest::newRow("KA24E, other command table")
            << "ka24e" << QStringList{"--profile", "ka24e", "--table", "alt"};
        QTest::newRow("A/T, masks off")
            << "at" << QStringList{"--profile", "at", "--tx-mask", "00", "--rx-mask", "00"};
    }
    void identifyAndStream() {
        QFETCH(QString, profile);
        QFETCH(QStringList, simArgs);
        SimProcess sim(simArgs);
        QVERIFY(sim.ready());
        const CliResult id = runCli({"--port", sim.link(), "--profile", profile, "identify"});
        QCOMPARE(id.exitCode, 0);
        QVERIFY2(endsReady(id), qPrintable(id.out + id.err));

        const CliResult s =
            runCli({"--port", sim.link(), "--profile", profile, "stream", "--seconds", "2"});
        QCOMPARE(s.exitCode, 0);
        // About 40 frames a second on a 9600 bit/s line.
        QVERIFY2(s.outLines().size() > 40, qPrintable(QString::number(s.outLines().size())));
        // The stream was stopped: the next run identifies straight away.
        const CliResult again =
            runCli({"--port", sim.link(), "--profile", profile, "identify", "--timeout", "5"});
        QCOMPARE(again.exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestCliSim)
#include "tst_cli_sim.moc"
