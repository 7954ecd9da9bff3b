// kamet-cli and the exchange report: "--report FILE.zip" around a command on the demo adapter,
// "report FILE" printing the records of the archive or of a raw file, and refusing damage.

#include "clirun.h"

#include <QFile>

namespace {

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list)
        out.append(char(uint8_t(b)));
    return out;
}

// The record lines whose code column is code.
QStringList withCode(const QStringList& lines, int code) {
    QStringList out;
    const QString prefix = QString::number(code) + QLatin1Char('\t');
    for (const QString& l : lines)
        if (l.startsWith(prefix)) out << l;
    return out;
}

} // namespace

class TestCliReport : public QObject {
    Q_OBJECT
  private slots:
    void streamRecordedAndPrinted();
    void faultCodeReadRecorded();
    void printsRawFile();
    void refusesDamage_data();
    void refusesDamage();
    void unwritableArchiveKeepsRecords();
    void usage();
};

void TestCliReport::streamRecordedAndPrinted() {
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("exchange.zip"));
    const CliResult run = runCli({"--port", "DEMO", "--report", zip, "--params",
                                  "tio_CAS_Pos,tio_Coolant_temp", "--frames", "20", "stream"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("Создан файл: ") + zip), qPrintable(run.err));
    QVERIFY(QFile::exists(zip));
    QVERIFY(!QFile::exists(zip + QStringLiteral(".raw"))); // packed and removed

    const CliResult r = runCli({"report", zip});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QStringList lines = r.outLines();
    for (const QString& l : lines)
        QCOMPARE(l.count(QLatin1Char('\t')), 3);
    // The first records: the masks at the start, again at the port's open, command 1.
    QVERIFY(lines.size() > 50);
    QCOMPARE(lines.at(0), QStringLiteral("150\t4\t00 00\tмаски: приём 00, передача 00"));
    QCOMPARE(lines.at(1), lines.at(0));
    QVERIFY(lines.at(2).startsWith(QStringLiteral("1\t2\t\tпередано: команда 1")));
    // The connect sequence with the adapter's masks, the command table and ECU traffic.
    QCOMPARE(withCode(lines, 200).size(), 1);
    QVERIFY(lines.contains(QStringLiteral("150\t4\tC3 5A\tмаски: приём C3, передача 5A")));
    QCOMPARE(withCode(lines, 2).size(), 1);
    QVERIFY(withCode(lines, 3).size() > 10);
    // The stream start (e4 alone: 1 payload byte) and the stream frames' sync bytes.
    const QStringList received = withCode(lines, 100);
    int syncs = 0;
    for (const QString& l : received)
        syncs += l.section(QLatin1Char('\t'), 3)
                     .section(QStringLiteral("без маски: "), 1)
                     .split(QLatin1Char(' '))
                     .count(QStringLiteral("FF"));
    QVERIFY2(syncs >= 20, qPrintable(QString::number(syncs)));
    // The stop at the end: the stop byte goes out (0x30 masked with 0x5A) and is acknowledged.
    QVERIFY(lines.contains(
        QStringLiteral("3\t3\t6A\tпередано: команда 3, байты для ЭБУ; без маски: 30")));
}

// The fault-code commands run their own exchange; --report records it as well.
void TestCliReport::faultCodeReadRecorded() {
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("dtc.zip"));
    const CliResult run = runCli({"--port", "DEMO", "--report", zip, "dtc"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("Создан файл: ") + zip), qPrintable(run.err));
    const CliResult r = runCli({"report", zip});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.outLines();
    QCOMPARE(withCode(lines, 200).size(), 1);
    // The stored codes come back as a frame: FF, length, then code/count pairs (13 x3, 34 x12),
    // in however many chunks the link delivered them.
    QStringList received;
    for (const QString& l : withCode(lines, 100))
        received << l.section(QStringLiteral("без маски: "), 1);
    const QString all = received.join(QLatin1Char(' '));
    QVERIFY2(all.contains(QStringLiteral("FF 04 13 03 34 0C")), qPrintable(all));
}

void TestCliReport::printsRawFile() {
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("bugreport"));
    // Code, total length XOR code, payload.
    const QByteArray data = bytes({150, 4 ^ 150, 0xC3, 0x5A}) + bytes({2, 2 ^ 2}) +
                            bytes({100, 3 ^ 100, 0xCF ^ 0xC3}) + bytes({202, 2 ^ 202});
    QVERIFY(writeFile(raw, data));
    const CliResult r = runCli({"report", raw});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outLines(),
             (QStringList{QStringLiteral("150\t4\tC3 5A\tмаски: приём C3, передача 5A"),
                          QStringLiteral("2\t2\t\tпередано: команда 2, запрос таблицы команд"),
                          QStringLiteral("100\t3\t0C\tпринято байт: 1; без маски: CF"),
                          QStringLiteral("202\t2\t\tЭБУ не ответил на опрос")}));
}

void TestCliReport::refusesDamage_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("goodLines");
    QTest::addColumn<QString>("where");
    const QByteArray masks = QByteArray::fromHex("96920000");
    QTest::newRow("cut payload") << masks + QByteArray::fromHex("646f0102") << 1
                                 << QStringLiteral("смещению 4 (0x4)");
    QTest::newRow("cut header") << masks + masks + QByteArray::fromHex("96") << 2
                                << QStringLiteral("смещению 8 (0x8)");
    QTest::newRow("noise") << QByteArray::fromHex("00000000") << 0
                           << QStringLiteral("смещению 0 (0x0)");
}

void TestCliReport::refusesDamage() {
    QFETCH(QByteArray, data);
    QFETCH(int, goodLines);
    QFETCH(QString, where);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("bugreport"));
    QVERIFY(writeFile(raw, data));
    const CliResult r = runCli({"report", raw});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.outLines().size(), goodLines);
    QVERIFY2(r.err.contains(QStringLiteral("Повреждена запись по ") + where), qPrintable(r.err));
}

void TestCliReport::unwritableArchiveKeepsRecords() {
    // The archive's name is taken by a folder: the command still runs, the records stay in the
    // raw file, and the exit code says the report failed.
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("r.zip"));
    QVERIFY(QDir().mkpath(zip));
    const CliResult run = runCli({"--port", "DEMO", "--report", zip, "identify"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(endsReady(run));
    QVERIFY2(run.err.contains(QStringLiteral("Ошибка записи в файл \"") + zip + "\""),
             qPrintable(run.err));
    const QString raw = zip + QStringLiteral(".raw");
    QVERIFY(run.err.contains(raw));
    QVERIFY(readFile(raw).size() > 100);
    const CliResult r = runCli({"report", raw});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.outLines().contains(QStringLiteral("200\t2\t\tначало подключения")));

    // A folder that does not exist: nothing runs at all.
    const CliResult none =
        runCli({"--port", "DEMO", "--report", dir.filePath("no/such/r.zip"), "identify"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.startsWith(QStringLiteral("Ошибка создания файла")), qPrintable(none.err));
    QVERIFY(none.out.isEmpty());
}

void TestCliReport::usage() {
    QCOMPARE(runCli({"report"}).exitCode, 64);
    const CliResult missing = runCli({"report", "/nonexistent/bugreport"});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains(QStringLiteral("/nonexistent/bugreport")));
}

QTEST_GUILESS_MAIN(TestCliReport)
#include "tst_cli_report.moc"
