// kamet-cli's fault-code and active-test commands against kamet-sim over a pseudo-terminal, with
// the simulator's exchange record as the witness of the bytes on the wire: every request code
// must come from the command table the adapter announced.

#include "clirun.h"

namespace {

// Holds the request codes of one command table as the hex the simulator's record prints.
struct Table {
    QString name;
    QString read, clear, test; // hex of entries 7, 8, 3 and the start entry 4
    QString start;
};

// Any name other than "alt" gets the default table's codes.
Table table(const QString& name) {
    if (name == QLatin1String("alt")) return {name, "B8", "A9", "1B", "E4"};
    return {name, "D1", "C1", "0A", "F0"};
}

// kamet-sim with its exchange record in a private folder.
struct RecordedSim {
    // dir is declared before record because record's initializer calls dir.filePath, and members
    // are built in declaration order. Members are destroyed in reverse order, so sim stops before
    // the folder is removed.
    QTemporaryDir dir;
    QString record = dir.filePath("record.txt");
    std::unique_ptr<SimProcess> sim;
    explicit RecordedSim(QStringList args) {
        // args is taken by value so the record option can be appended before the simulator starts.
        sim = std::make_unique<SimProcess>(args << "--record" << record);
    }
    // The plain pass-through payloads the simulated adapter received.
    QStringList toEcu() {
        // The record is read only after the simulator is stopped. If the file can't be opened the
        // list is empty, so the caller's count checks fail.
        sim->stop();
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        // Captures the hex inside the brackets, so a line with "cmd 3: to ECU [D1 F0]" yields "D1
        // F0".
        static const QRegularExpression re(QStringLiteral("cmd 3: to ECU \\[([0-9A-F ]+)\\]"));
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
            const auto m = re.match(line);
            if (m.hasMatch()) out << m.captured(1);
        }
        return out;
    }
};

} // namespace

class TestCliTests : public QObject {
    Q_OBJECT
  private slots:
    void dtc_data() {
        QTest::addColumn<QString>("tableName");
        QTest::newRow("default table") << "default";
        QTest::newRow("other table") << "alt";
    }
    void dtc() {
        QFETCH(QString, tableName);
        const Table t = table(tableName);
        // The simulator holds two faults: 13 seen 3 times and 7E seen 2 times.
        RecordedSim sim({"--table", tableName, "--faults", "13:3,7E:2"});
        QVERIFY(sim.sim->ready());
        QTemporaryDir dir;
        const QString remarks = dir.filePath("error_code.mem");
        QFile seed(remarks);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        // Seeds a remark for code 13 only, as a tab-separated CRLF line, so 7E starts out unknown.
        seed.write(QByteArray("13\t") + QByteArray("\xC4\xE0\xF2\xF7\xE8\xEA") + "\r\n");
        seed.close();

        const CliResult r = runCli({"--port", sim.sim->link(), "dtc", "--remarks", remarks});
        QCOMPARE(r.exitCode, 0);
        // Code 13 prints with its count and remark. 7E has no remark, so its third column is
        // empty.
        QCOMPARE(r.outLines(), (QStringList{"13\t3\tДатчик", "7E\t2\t"}));
        // The unknown code was learned and kept.
        QVERIFY(seed.open(QIODevice::ReadOnly));
        QVERIFY(seed.readAll().contains("7E\t\r\n"));
        seed.close();

        const CliResult c =
            runCli({"--port", sim.sim->link(), "dtc", "--clear", "--remarks", remarks});
        QCOMPARE(c.exitCode, 0);
        // After a clear, the code and count columns are empty and only a message is printed.
        QCOMPARE(c.outLines(), QStringList{"\t\tВсе работает нормально"});

        const QStringList sent = sim.toEcu();
        // Each request is the table's entry followed by its start entry, "D1 F0" in the default
        // table. The plain read and the read after the clear make two, and there is one clear.
        QCOMPARE(sent.count(t.read + ' ' + t.start), 2);
        QCOMPARE(sent.count(t.clear + ' ' + t.start), 1);
        // The clear went out before the second read.
        QVERIFY(sent.lastIndexOf(t.clear + ' ' + t.start) <
                sent.lastIndexOf(t.read + ' ' + t.start));
    }

    void dtcAt() {
        SimProcess sim({"--profile", "at", "--faults", "0A:31"});
        QVERIFY(sim.ready());
        // This run gets a longer limit than the default, via the second argument.
        const CliResult r = runCli({"--port", sim.link(), "--profile", "at", "dtc"}, 40000);
        QCOMPARE(r.exitCode, 0);
        // The A/T result prints raw bytes: code 0A and the count 31 given to the simulator, which
        // shows as 1F.
        QCOMPARE(r.outLines(), QStringList{"Результат опроса: 0A 1F "});
    }

    void tests_data() {
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("firstLines");
        QTest::addColumn<QString>("command"); // test id and value byte on the wire
        for (const QString& tn : {QStringLiteral("default"), QStringLiteral("alt")}) {
            // Both tables get the same timing and cylinder rows, so only the test entry on the
            // wire differs between them.
            QTest::addRow("timing -10, %s", qPrintable(tn))
                << tn << QStringList{"test", "timing", "-10"} << 0
                << QStringList{"Значение: -10", "Тест принят", "Тахометр\tУгол ОЗ\tСист. ХХ"}
                << "82 F5";
            QTest::addRow("cylinders 1,3, %s", qPrintable(tn))
                << tn << QStringList{"test", "cylinders", "1,3"} << 0
                << QStringList{"Отключены цилиндры: 1,3", "Тест принят"} << "88 05";
        }
        // The requested 25 is printed and sent as 10, and coolant -40 is printed as -30, so
        // out-of-range values are clamped, not refused.
        QTest::newRow("timing clamped") << "default" << QStringList{"test", "timing", "25"} << 0
                                        << QStringList{"Значение: 10", "Тест принят"} << "82 0A";
        QTest::newRow("coolant clamped") << "default" << QStringList{"test", "coolant", "-40"} << 0
                                         << QStringList{"Значение: -30", "Тест принят"} << "80 14";
        QTest::newRow("fan off") << "default" << QStringList{"test", "fan2", "off"} << 0
                                 << QStringList{"Значение: off", "Тест принят"} << "94 00";
        // The unsupported test still sends its request ("90 01" is checked below), but the run
        // cancels with exit code 1.
        QTest::newRow("refused") << "default" << QStringList{"test", "map-sw", "on"} << 1
                                 << QStringList{"Значение: on", "Тест не поддерживается.",
                                                "Операция отменена."}
                                 << "90 01";
    }
    void tests() {
        QFETCH(QString, tableName);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, firstLines);
        QFETCH(QString, command);
        const Table t = table(tableName);
        RecordedSim sim({"--table", tableName});
        QVERIFY(sim.sim->ready());
        const CliResult r =
            runCli(QStringList{"--port", sim.sim->link(), "--seconds", "1.5"} + args);
        QCOMPARE(r.exitCode, exitCode);
        const QStringList lines = r.outLines();
        QVERIFY2(lines.size() >= firstLines.size(), qPrintable(r.out + r.err));
        // Only the leading lines are fixed; streamed parameter rows follow them.
        QCOMPARE(lines.mid(0, firstLines.size()), firstLines);
        if (exitCode == 0) {
            // The parameters stream while the test holds.
            QVERIFY2(lines.size() > firstLines.size() + 5, qPrintable(r.out));
        }
        const QStringList sent = sim.toEcu();
        // Each sent entry is the table's test entry followed by the row's bytes, for example "0A
        // 82 F5" for timing -10 with the default table.
        QVERIFY2(sent.contains(t.test + ' ' + command), qPrintable(sent.join('|')));
        // Held, then stopped: the last thing the ECU heard was the stop byte.
        QCOMPARE(sent.last(), QStringLiteral("30"));
    }

    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown test") << QStringList{"test", "warp-drive"};
        QTest::newRow("bad switch") << QStringList{"test", "fan1", "maybe"};
        QTest::newRow("bad cylinder") << QStringList{"test", "cylinders", "1,7"};
        QTest::newRow("bad number") << QStringList{"test", "timing", "ten"};
        QTest::newRow("cylinder count") << QStringList{"power-balance", "--cylinders", "5"};
    }
    void usage() {
        QFETCH(QStringList, args);
        // Every row runs on the demo port and must stop with the usage exit code and a message on
        // stderr.
        const CliResult r = runCli(QStringList{"--port", "DEMO"} + args);
        QCOMPARE(r.exitCode, 64);
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliTests)
#include "tst_cli_tests.moc"
