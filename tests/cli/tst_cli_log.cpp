// kamet-cli stream --log: the CSV log of a demo run, read back by the monitor's own reader.

#include "clirun.h"

#include "datalog/core/logcsv.h"
#include "storage/cp1251.h"

#include <csignal>

using namespace kamet;

namespace {

QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LogTable tableFor(const QString& definition) {
    LogTable t;
    t.setColumnDefinition(definition);
    return t;
}

} // namespace

class TestCliLog : public QObject {
    Q_OBJECT
  private slots:
    void everyFrameLogReadsBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.csv"));
        const CliResult r =
            runCli({"--port", "DEMO", "stream", "--params", "tio_CAS_Pos,tio_Battery_Voltage",
                    "--frames", "20", "--interval", "100", "--log", path});
        QCOMPARE(r.exitCode, 0);
        // The frames asked for, printed and logged, also when more came in the last one's pass.
        QCOMPARE(r.outLines().size(), 21);
        const QByteArray bytes = readAll(path);
        QVERIFY(bytes.startsWith(toCp1251(QStringLiteral("Таймер;Тахометр;Батарея\r\n"))));
        QVERIFY(bytes.endsWith("\r\n"));
        QCOMPARE(bytes.count("\r\n"), 21);
        QCOMPARE(bytes.count('\n'), 21); // no bare line feeds

        LogTable t = tableFor(QStringLiteral("Таймер:$12;Тахометр:%;Батарея:&"));
        QString error;
        QVERIFY2(ReadLogCsvFile(t, path, &error), qPrintable(error));
        QCOMPARE(t.rowCount(), 20);
        uint32_t prev = 0;
        for (int i = 0; i < t.rowCount(); ++i) {
            const uint32_t ms = uint32_t(t.cell(i, 0));
            QVERIFY(ms >= prev);
            prev = ms;
            QVERIFY(LogTable::toInt(t.cell(i, 1)) > 0); // the demo engine idles
            QVERIFY(LogTable::toReal(t.cell(i, 2)) > 10);
        }
    }

    void secondIntervalPacesRows() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paced.csv"));
        const CliResult r = runCli({"--port", "DEMO", "stream", "--params", "tio_CAS_Pos",
                                    "--seconds", "3.5", "--log", path});
        QCOMPARE(r.exitCode, 0);
        LogTable t = tableFor(QStringLiteral("Таймер:$12;Тахометр:%"));
        QString error;
        QVERIFY2(ReadLogCsvFile(t, path, &error), qPrintable(error));
        // About 40 frames a second arrive; one row per second is kept.
        QVERIFY2(t.rowCount() >= 3 && t.rowCount() <= 5, qPrintable(QString::number(t.rowCount())));
        // Rows are recorded a second apart, but a row taken while frames still wait in the
        // receive buffer (a busy machine reads the stream in bursts) is dated back by up to half
        // the time since the previous row. So a stamp comes at least half an interval after the
        // one before it, and at least one and a half intervals after the one before that; every
        // frame logged would put stamps some 25 ms apart. 50 ms of slack for rounding.
        const auto gap = [&](int from, int to) {
            return uint32_t(t.cell(to, 0)) - uint32_t(t.cell(from, 0));
        };
        for (int i = 1; i < t.rowCount(); ++i) {
            QVERIFY2(gap(i - 1, i) >= 450, qPrintable(QString::number(gap(i - 1, i))));
            if (i >= 2) QVERIFY2(gap(i - 2, i) >= 1450, qPrintable(QString::number(gap(i - 2, i))));
        }
    }

    void otherSeparators() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("comma.csv"));
        const CliResult r = runCli(
            {"--port", "DEMO", "stream", "--params", "tio_CAS_Pos,tio_Battery_Voltage", "--frames",
             "5", "--interval", "1", "--log", path, "--col-sep", ",", "--dec-sep", "."});
        QCOMPARE(r.exitCode, 0);
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.first(), toCp1251(QStringLiteral("Таймер,Тахометр,Батарея\r")));
        const QList<QByteArray> cells = lines.at(1).trimmed().split(',');
        QCOMPARE(cells.size(), 3);
        QVERIFY2(cells.at(2).contains('.'), cells.at(2).constData());
        // Such a file is not opened again: its header is one unknown column.
        LogTable t = tableFor(QStringLiteral("Таймер:$12;Тахометр:%;Батарея:&"));
        QVERIFY(!ReadLogCsvFile(t, path));
    }

    void interruptWritesTheLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ctrlc.csv"));
        QProcess p;
        p.start(QStringLiteral(KAMET_CLI), {"--port", "DEMO", "stream", "--params", "tio_CAS_Pos",
                                            "--seconds", "60", "--interval", "50", "--log", path});
        QVERIFY(p.waitForStarted());
        // Wait until frames flow (header line plus a few rows on stdout).
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).count('\n') >= 6, 20000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        LogTable t = tableFor(QStringLiteral("Таймер:$12;Тахометр:%"));
        QString error;
        QVERIFY2(ReadLogCsvFile(t, path, &error), qPrintable(error));
        QVERIFY(t.rowCount() >= 5);
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("message");
        QTest::newRow("interval 0")
            << QStringList{"--log", "@/x.csv", "--interval", "0"} << "Неверный интервал протокола";
        QTest::newRow("interval text") << QStringList{"--log", "@/x.csv", "--interval", "abc"}
                                       << "Неверный интервал протокола";
        QTest::newRow("two-character separator")
            << QStringList{"--log", "@/x.csv", "--col-sep", ";;"} << "ровно один символ";
        QTest::newRow("empty separator")
            << QStringList{"--log", "@/x.csv", "--dec-sep", ""} << "ровно один символ";
        QTest::newRow("interval without a log")
            << QStringList{"--interval", "100"} << "только вместе с --log";
        QTest::newRow("missing folder")
            << QStringList{"--log", "@/no/such/x.csv"} << "Нельзя записать протокол";
        QTest::newRow("a folder") << QStringList{"--log", "@"} << "это каталог";
    }
    void refusals() {
        QFETCH(QStringList, extra);
        QFETCH(QString, message);
        QTemporaryDir dir;
        for (QString& a : extra)
            a.replace(QLatin1Char('@'), dir.path());
        const CliResult r =
            runCli(QStringList{"--port", "DEMO", "stream", "--frames", "2"} + extra);
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliLog)
#include "tst_cli_log.moc"
