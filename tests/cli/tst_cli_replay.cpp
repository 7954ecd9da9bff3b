// kamet-cli replay: a log recorded from the demo car played back prints what the live stream
// printed; logs with other separators or other columns replay what they can; damaged ones are
// refused.

#include "clirun.h"

#include "storage/cp1251.h"

namespace {

// QVERIFY in this void helper records a failed open and returns from the helper only, so the
// calling test keeps running without the file having been written.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Splitting never yields an empty list: an empty line gives one empty cell, and value() on any
// missing column gives an empty string.
QStringList cells(const QString& line) {
    return line.split(QLatin1Char('\t'));
}

// Every column of the replay's output against the same column of the live stream's output, row
// by row. Both print a header of captions first.
void compareByColumn(const QStringList& live, const QStringList& replay) {
    // The live output needs its header and at least one data row, or the loops below would compare
    // nothing.
    QVERIFY(live.size() > 1);
    // Row r of the replay is matched to row r of the live output, so the two must have the same
    // number of lines.
    QCOMPARE(replay.size(), live.size());
    const QStringList liveHead = cells(live.first());
    const QStringList replayHead = cells(replay.first());
    // At least two captions, so a replay that prints almost nothing can't pass.
    QVERIFY(replayHead.size() >= 2);
    for (int c = 0; c < replayHead.size(); ++c) {
        // Replay columns are found in the live header by caption, not position, so their order may
        // differ and they may be a subset; if the replay's first caption is the live output's
        // third, it is compared with live column 2. indexOf takes the first live column with that
        // caption.
        const int lc = liveHead.indexOf(replayHead[c]);
        QVERIFY2(lc >= 0, qPrintable(replayHead[c]));
        for (int r = 1; r < live.size(); ++r) {
            // value() gives an empty string past the end of a short row, so a missing cell fails
            // as a mismatch instead of going out of range.
            const QString want = cells(live[r]).value(lc);
            const QString got = cells(replay[r]).value(c);
            if (want != got)
                QFAIL(qPrintable(QStringLiteral("строка %1, %2: поток %3, воспроизведение %4")
                                     .arg(r)
                                     .arg(replayHead[c], want, got)));
        }
    }
}

} // namespace

class TestCliReplay : public QObject {
    Q_OBJECT
  private slots:
    // Each row records the log with other separator options; speed 0 replays at once, 50 replays
    // paced.
    void recordedDriveReplaysAsStreamed_data() {
        QTest::addColumn<QStringList>("logOptions");
        QTest::addColumn<QString>("speed");
        QTest::newRow("standard separators, at once") << QStringList{} << "0";
        QTest::newRow("comma and point") << QStringList{"--col-sep", ",", "--dec-sep", "."} << "0";
        QTest::newRow("tab and comma") << QStringList{"--col-sep", "\t"} << "0";
        QTest::newRow("paced, fast") << QStringList{} << "50";
    }
    void recordedDriveReplaysAsStreamed() {
        QFETCH(QStringList, logOptions);
        QFETCH(QString, speed);
        QTemporaryDir dir;
        const QString trip = dir.filePath(QStringLiteral("trip.csv"));
        // Every frame a row, so each printed line has its row.
        const CliResult live = runCli(QStringList{"--port", "DEMO", "stream", "--frames", "60",
                                                  "--interval", "1", "--log", trip} +
                                      logOptions);
        // The replay below gets no separator options, so it has to read each log's separators from
        // the file itself.
        QCOMPARE(live.exitCode, 0);
        const CliResult replay = runCli({"replay", trip, "--speed", speed});
        QVERIFY2(replay.exitCode == 0, qPrintable(replay.err));
        // Any stderr text here would mean a skipped column or row.
        QVERIFY2(replay.err.isEmpty(), qPrintable(replay.err)); // nothing skipped
        compareByColumn(live.outLines(), replay.outLines());
        // The drive moved: not one value repeated all along.
        QVERIFY(live.outLines().at(1) != live.outLines().last());
    }

    void otherColumnsReplayWhatTheyCan() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("edited.csv"));
        // A column of another program, a row cut short, one of the A/T ECU's columns and a
        // parameter given twice.
        writeFile(path, kamet::toCp1251(QStringLiteral("Таймер;Тахометр;Давление масла;Батарея;"
                                                       "ENGINE SPEED;Тахометр\r\n"
                                                       "00:00:00:000;800;3,5;12,5;700;900\r\n"
                                                       "00:00:00:040;850;3,4\r\n"
                                                       "00:00:00:080;900;3,3;12,25;;\r\n")));
        // Speed 0 keeps the test from waiting on the recorded timer values.
        const CliResult r = runCli({"replay", path, "--speed", "0"});
        // Trace of the expected output: only the first "Тахометр" and "Батарея" are known, so the
        // other three columns go. The second row stops after 3,4, and its Батарея prints 12.5, the
        // previous row's value. 12,25 in the third row prints as 12.3, and the 700 and 900 in the
        // first row are dropped.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Values as the stream shows them (in the C locale of the test: a decimal point).
        QCOMPARE(r.outLines(),
                 QStringList({"Тахометр\tБатарея", "800\t12.5", "850\t12.5", "900\t12.3"}));
        // Each of the three skipped captions has to be named on stderr.
        for (const char* skipped : {"Давление масла", "ENGINE SPEED", "Тахометр"})
            QVERIFY2(r.err.contains(QString::fromUtf8(skipped)), qPrintable(r.err));
        // Only the second row is short, so the count of rows with missing values is 1.
        QVERIFY2(r.err.contains(QStringLiteral("недостающими значениями: 1")), qPrintable(r.err));
    }

    // Each row pairs the bytes of a log with a fragment of the reason expected on stderr. head is
    // a valid header with three columns.
    void damagedLogIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        const QByteArray head = kamet::toCp1251(QStringLiteral("Таймер;Тахометр;Батарея\r\n"));
        // An empty file fails the same first check as a table with foreign captions.
        QTest::newRow("empty") << QByteArray() << "не начинается с поля «Таймер»";
        QTest::newRow("someone else's table")
            << QByteArray("Time;RPM\r\n0;800\r\n") << "не начинается с поля «Таймер»";
        // sizeof binary - 1 keeps the embedded zero bytes and drops only the terminator; a
        // QByteArray built from the char pointer alone would stop at the first zero.
        static const char binary[] = "00:00:00:000;8\0\0\x01;12\r\n";
        QTest::newRow("binary") << (head + QByteArray(binary, sizeof binary - 1)) << "не текстовый";
        QTest::newRow("time garbled") << head + "00:0x:00:000;800;12,5\r\n"
                                      << "не подходит к полю «Таймер»";
        QTest::newRow("value garbled") << head + "00:00:00:000;8O0;12,5\r\n"
                                       << "не подходит к полю «Тахометр»";
        // Here a row has more cells than the header, unlike the earlier test, where a row with
        // fewer cells than the header is accepted.
        QTest::newRow("too many values") << head + "00:00:00:000;800;12,5;7\r\n"
                                         << "лишние значения";
        // A valid header with no data rows is refused.
        QTest::newRow("no rows") << head << "нет ни одной строки";
        // The only column after the timer is one the earlier test saw skipped, so nothing would be
        // left to print.
        QTest::newRow("no known parameter")
            << kamet::toCp1251(QStringLiteral("Таймер;Давление масла\r\n00:00:00:000;3\r\n"))
            << "нет ни одного известного параметра";
    }
    void damagedLogIsRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.csv"));
        writeFile(path, bytes);
        const CliResult r = runCli({"replay", path, "--speed", "0"});
        // Refusal is exit code 1 with empty stdout, so no partial replay is printed before the log
        // is refused.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        // Every refusal carries the general message plus the row's specific reason.
        QVERIFY2(r.err.contains(QStringLiteral("не воспроизводится")), qPrintable(r.err));
        QVERIFY2(r.err.contains(why), qPrintable(r.err));
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no file") << QStringList{"replay"};
        QTest::newRow("negative speed") << QStringList{"replay", "x.csv", "--speed", "-1"};
        QTest::newRow("speed not a number") << QStringList{"replay", "x.csv", "--speed", "fast"};
    }
    // Usage errors get 64, apart from the 1 used for files that fail.
    void usageErrors() {
        QFETCH(QStringList, args);
        const CliResult r = runCli(args);
        QCOMPARE(r.exitCode, 64);
        QVERIFY(!r.err.isEmpty());
    }

    // A missing file is a runtime failure, exit 1, not a usage error.
    void missingFileIsSaid() {
        const CliResult r = runCli({"replay", "/nonexistent/trip.csv"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("не найден")), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCliReplay)
#include "tst_cli_replay.moc"
