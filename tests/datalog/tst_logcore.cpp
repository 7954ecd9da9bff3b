// The data log without windows: columns, cadence, row times, the CSV file and its reading rules.

#include "datalog/core/logcsv.h"
#include "datalog/core/logrecorder.h"
#include "datalog/core/logtable.h"
#include "protocol/rxring_testaccess.h"
#include "protocol/session.h"
#include "storage/cp1251.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kamet;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one; the comparisons below that expect non-empty bytes still fail on a missing file.
QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the open succeeds and every byte is written; a short write counts as failure.
// WriteOnly truncates an existing file, so the old content is replaced, not overlaid.
bool writeAll(const QString& f, const QByteArray& b) {
    QFile file(f);
    return file.open(QIODevice::WriteOnly) && file.write(b) == b.size();
}

// A session whose parameters are supported and chosen for the log as given.
struct Rig {
    // The clock starts at 5000 ms rather than zero, so row timers show time since startClock, not
    // the raw tick: startClock at 5000 and a row at 10000 read 00:00:05:000.
    ManualTick clock{5000};
    // Declared before rec: members are built in declaration order, and rec takes the session by
    // reference.
    KametSession s{&clock};
    LogRecorder rec{s};

    // Sets the supported flag as asked but always sets LogChosen, so a test can choose a kind the
    // ECU does not support and check that it is left out of the columns.
    void choose(std::initializer_list<TTypeIOPanel> kinds, bool supported = true) {
        for (TTypeIOPanel k : kinds) {
            s.ecu.SetSupported(s.ecu.Item(k), supported);
            s.ecu.Item(k)->LogChosen = true;
        }
    }
    // Gives a leading 0 and then the kinds in LogFieldOrder for the session's current profile, so
    // the profile must be set before this is called, as columnDefinition does.
    std::vector<int> tree() const {
        std::vector<int> v{0};
        for (TTypeIOPanel k : LogFieldOrder(s.ecu.Profile))
            v.push_back(int(k));
        return v;
    }
};

// A table with the three value types and a text column, rows given as cell texts.
LogTable sampleTable() {
    // Six columns, one of each kind the tests fill: $N a text of width N (the timer is $12), %
    // filled with fromInt, & with fromReal, ! with fromBool. checkOpened relies on the count of
    // six.
    LogTable t;
    t.setColumnDefinition(
        QStringLiteral("Таймер:$12;Тахометр:%;Батарея:&;Муфта:!;Передача:$5;Текст:$15"));
    // Opened so that appendRow records; appendWritesCurrentValues shows that a closed table
    // records nothing.
    t.open();
    return t;
}

// The outcome of one open of openRules.
void checkOpened(LogTable& t, const QString& error, bool opens, int rows, const QString& firstRow) {
    // A refused read must leave the table closed and empty but with its definition, and the table
    // must open and take a row again afterwards.
    QCOMPARE(t.isOpen(), opens);
    if (!opens) {
        QVERIFY(!error.isEmpty());
        QCOMPARE(t.rowCount(), 0);
        // The definition stays, and the table can be used again.
        QCOMPARE(t.columnCount(), 6);
        t.open();
        t.appendRow()[0] = LogTable::fromTimer(1);
        QCOMPARE(t.rowCount(), 1);
        return;
    }
    // Cells of the first row are joined by '|', and columns the file did not have show empty, e.g.
    // 00:00:01:000|800|12,5||| for a file with only three of the six columns.
    QCOMPARE(t.rowCount(), rows);
    if (rows > 0) {
        QStringList cells;
        for (int c = 0; c < t.columnCount(); ++c)
            cells << t.displayText(0, c);
        QCOMPARE(cells.join(QLatin1Char('|')), firstRow);
    }
}

} // namespace

// Tests of the log core without any window: column definitions built from the session, row cadence
// and timing, CSV writing and reading, saving and row deletion.
class TstLogCore : public QObject {
    Q_OBJECT

  private slots:
    // Profile 0 is used for engine kinds and profile 2 for the A/T cases; the expected definition
    // always starts with the timer column.
    void columnDefinition_data() {
        QTest::addColumn<int>("profile");
        QTest::addColumn<QList<int>>("chosen");
        QTest::addColumn<QList<int>>("unsupported");
        QTest::addColumn<QString>("definition");
        QTest::newRow("nothing chosen: timer only")
            << 0 << QList<int>{} << QList<int>{} << QStringLiteral("Таймер:$12");
        // Battery is chosen before the tachometer but comes after it: column order comes from
        // LogFieldOrder, not from the order of choice.
        QTest::newRow("tachometer and battery")
            << 0 << QList<int>{tio_Battery_Voltage, tio_CAS_Pos} << QList<int>{}
            << QStringLiteral("Таймер:$12;Тахометр:%;Батарея:&");
        QTest::newRow("unsupported choice is left out")
            << 0 << QList<int>{tio_CAS_Pos, tio_Coolant_temp} << QList<int>{tio_Coolant_temp}
            << QStringLiteral("Таймер:$12;Тахометр:%");
        // Gear before lever and N before R, again the profile's field order; gear and lever are
        // texts of width 5, the two bits are ! columns.
        QTest::newRow("A/T gear and lever are 5-character texts, R after N")
            << 2 << QList<int>{tio_AT_LVR, tio_AT_GEA, tio_AT_R_s, tio_AT_N_s} << QList<int>{}
            << GetCaption(tio_None).left(0) + QStringLiteral("Таймер:$12;") +
                   GetCaption(tio_AT_GEA) + QStringLiteral(":$5;") + GetCaption(tio_AT_LVR) +
                   QStringLiteral(":$5;") + GetCaption(tio_AT_N_s) + QStringLiteral(":!;") +
                   GetCaption(tio_AT_R_s) + QStringLiteral(":!");
        QTest::newRow("engine kinds are not columns of the A/T profile")
            << 2 << QList<int>{tio_CAS_Pos} << QList<int>{} << QStringLiteral("Таймер:$12");
    }
    // prepareFromFields must build the definition and leave the table open with no rows; the
    // definition must also survive a parse and rebuild unchanged.
    void columnDefinition() {
        QFETCH(int, profile);
        QFETCH(QList<int>, chosen);
        QFETCH(QList<int>, unsupported);
        QFETCH(QString, definition);
        Rig r;
        r.s.ecu.SetProfile(uint8_t(profile));
        for (int k : chosen)
            r.choose({TTypeIOPanel(k)}, !unsupported.contains(k));
        // The profile was set above, so tree() lists this profile's fields.
        r.rec.prepareFromFields(r.tree(), QStringLiteral("x.csv"));
        QCOMPARE(r.rec.table().columnDefinition(), definition);
        QVERIFY(r.rec.table().isOpen());
        QCOMPARE(r.rec.table().rowCount(), 0);
        // Parsing the definition gives the same columns back.
        std::vector<LogColumn> cols;
        QVERIFY(ParseColumnDefinition(definition, cols));
        QCOMPARE(ColumnDefinition(cols), definition);
        // Starts at 1: column 0 is the timer, and only the value columns are required to carry a
        // positive tag.
        for (size_t i = 1; i < r.rec.table().columns().size(); ++i)
            QVERIFY(r.rec.table().columns()[i].tag > 0);
    }

    // Only tio_0x1E_0 is chosen: it and tio_0x1E become LogUsed, tio_0x13 becomes LogUsed only
    // because it is supported, its bit tio_0x13_1 stays unused, and the table gets the timer plus
    // one column.
    void bitColumnRequestsItsGroup() {
        // A chosen bit marks its register as logged, so the stream carries it; a bit that is not
        // chosen still marks its group when it is supported.
        Rig r;
        r.s.ecu.SetSupported(r.s.ecu.Item(tio_0x1E), true);
        r.s.ecu.SetSupported(r.s.ecu.Item(tio_0x13), true);
        r.choose({tio_0x1E_0});
        // An empty file name is enough to prepare the columns.
        r.rec.prepareFromFields(r.tree(), QString());
        QVERIFY(r.s.ecu.Item(tio_0x1E_0)->LogUsed);
        QVERIFY(r.s.ecu.Item(tio_0x1E)->LogUsed);
        QVERIFY(r.s.ecu.Item(tio_0x13)->LogUsed);
        QVERIFY(!r.s.ecu.Item(tio_0x13_1)->LogUsed);
        QCOMPARE(r.rec.table().columnCount(), 2);
    }

    // Each definition here must be refused as a whole.
    void malformedDefinitions_data() {
        QTest::addColumn<QString>("definition");
        QTest::newRow("empty") << QString();
        QTest::newRow("no type") << QStringLiteral("Таймер");
        QTest::newRow("unknown type") << QStringLiteral("Таймер:$12;A:#");
        QTest::newRow("text without width") << QStringLiteral("Таймер:$12;A:$");
        QTest::newRow("empty entry") << QStringLiteral("Таймер:$12;;A:%");
    }
    // A refused definition must leave the previous one in place, not a partly parsed one.
    void malformedDefinitions() {
        QFETCH(QString, definition);
        LogTable t;
        QVERIFY(t.setColumnDefinition(QStringLiteral("Таймер:$12")));
        QVERIFY(!t.setColumnDefinition(definition));
        QCOMPARE(t.columnDefinition(), QStringLiteral("Таймер:$12"));
    }

    // Traced for the first row: frames at 0, 300, 600 and so on; the first row is at 0, the next
    // due time is 1000 and the first frame at or after it is 1200; the next is due at 2200 and
    // taken at 2400. A schedule counted from 0 would take 2100 instead, so the due time runs from
    // the last recorded row.
    void cadence_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QStringList>("timers");
        QTest::newRow("1000 ms, frames every 300 ms: first frame at or after each due time")
            << 1000 << 300 << 12 << QStringList{"00:00:00:000", "00:00:01:200", "00:00:02:400"};
        QTest::newRow("1000 ms, frames every 1000 ms: every frame")
            << 1000 << 1000 << 3 << QStringList{"00:00:00:000", "00:00:01:000", "00:00:02:000"};
        // With 100 ms and frames 30 ms apart every frame is recorded, so an interval of 100 or
        // less does not pace.
        QTest::newRow("100 ms records every frame")
            << 100 << 30 << 4
            << QStringList{"00:00:00:000", "00:00:00:030", "00:00:00:060", "00:00:00:090"};
        // Frames at 0, 60, 120, 180, 240: 60 is before 101, 120 is taken, the next due time is 221
        // and 240 is taken.
        QTest::newRow("101 ms paces")
            << 101 << 60 << 5 << QStringList{"00:00:00:000", "00:00:00:120", "00:00:00:240"};
    }
    // Each frame is fed at the current tick and the clock then moves on by the spacing; the timer
    // column of every recorded row is collected.
    void cadence() {
        QFETCH(int, interval);
        QFETCH(int, spacing);
        QFETCH(int, frames);
        QFETCH(QStringList, timers);
        Rig r;
        r.rec.prepareColumns({}, QString());
        r.rec.startClock();
        // The interval is given as text here; cadenceOffOrBusyRecordsNothing passes a number.
        r.rec.latch(true, QString::number(interval));
        LogFeed feed(r.s.frames, r.rec);
        for (int i = 0; i < frames; ++i) {
            feed.AfterFrame(r.clock.now());
            r.clock.advance(uint32_t(spacing));
        }
        QStringList got;
        for (int row = 0; row < r.rec.table().rowCount(); ++row)
            got << r.rec.table().displayText(row, 0);
        QCOMPARE(got, timers);
    }

    // Nothing is recorded while logging is off, nor while the protocol's BusyCounter is above
    // zero; text that is not a number sets the interval to 1000.
    void cadenceOffOrBusyRecordsNothing() {
        Rig r;
        r.rec.prepareColumns({}, QString());
        r.rec.startClock();
        LogFeed feed(r.s.frames, r.rec);
        r.rec.latch(false, 1000u);
        feed.AfterFrame(r.clock.now());
        QCOMPARE(r.rec.table().rowCount(), 0);
        r.rec.latch(true, QStringLiteral("abc")); // not a number: 1000
        QCOMPARE(r.rec.Interval, 1000u);
        // Raised only around the one frame and lowered again, so the rig's session is left as it
        // was.
        ++r.s.proto.BusyCounter;
        feed.AfterFrame(r.clock.now());
        --r.s.proto.BusyCounter;
        QCOMPARE(r.rec.table().rowCount(), 0);
    }

    // Traced: the gap from the previous row is 10000 - 9000 = 1000 ms, and the waiting frames are
    // rxCount / frameLength in whole frames. 11/6 = 1 leaves the time alone; 12/6 = 2 sets it back
    // 1000/2 = 500, to 00:00:04:500; 25/6 = 4 sets it back 1000/4 = 250, to 00:00:04:750.
    void backlogCorrection_data() {
        QTest::addColumn<int>("rxCount");
        QTest::addColumn<int>("frameLength");
        QTest::addColumn<bool>("previousRow");
        QTest::addColumn<QString>("timer");
        // Recording began at 5000, the previous row (when there is one) was at 9000, now is 10000.
        QTest::newRow("no backlog") << 0 << 6 << true << QStringLiteral("00:00:05:000");
        QTest::newRow("one waiting frame") << 11 << 6 << true << QStringLiteral("00:00:05:000");
        QTest::newRow("two waiting frames: half the gap back")
            << 12 << 6 << true << QStringLiteral("00:00:04:500");
        QTest::newRow("four waiting frames: a quarter")
            << 25 << 6 << true << QStringLiteral("00:00:04:750");
        // With no frame length no correction is made, however full the ring.
        QTest::newRow("no frame layout") << 100 << 0 << true << QStringLiteral("00:00:05:000");
        // The time since the start holds the connecting and the stream's start, not frames.
        QTest::newRow("first row: no gap to share")
            << 12 << 6 << false << QStringLiteral("00:00:05:000");
    }
    // Whatever correction the row's timer gets, LastRowTick must still be set to the real current
    // tick, 10000.
    void backlogCorrection() {
        QFETCH(int, rxCount);
        QFETCH(int, frameLength);
        QFETCH(bool, previousRow);
        QFETCH(QString, timer);
        Rig r;
        r.rec.prepareColumns({}, QString());
        r.clock.set(5000);
        r.rec.startClock();
        if (previousRow) r.rec.LastRowTick = 9000;
        r.clock.set(10000);
        // Fills the receive ring's count directly, as if that many bytes were waiting.
        RxRingTestAccess::count(r.s.ring) = rxCount;
        r.s.frames.FrameLength = frameLength;
        r.rec.appendRow();
        QCOMPARE(r.rec.table().displayText(0, 0), timer);
        QCOMPARE(r.rec.LastRowTick, 10000u);
    }

    // Times wrap every 24 h. 4294967295 ms minus 49 whole days (4233600000) leaves 61367295 ms: 17
    // h, 2 min, 47 s, 295 ms.
    void timerFormat_data() {
        QTest::addColumn<quint32>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0u << QStringLiteral("00:00:00:000");
        QTest::newRow("1 min 5 s 250 ms") << 65250u << QStringLiteral("00:01:05:250");
        QTest::newRow("23:59:59:999") << 86399999u << QStringLiteral("23:59:59:999");
        QTest::newRow("24 h wraps") << 86400000u << QStringLiteral("00:00:00:000");
        QTest::newRow("25 h 1 min 5 s 250") << 90065250u << QStringLiteral("01:01:05:250");
        QTest::newRow("49 days") << 4294967295u << QStringLiteral("17:02:47:295");
    }
    // Parsing gives back the milliseconds modulo one day, since the text keeps no days.
    void timerFormat() {
        QFETCH(quint32, ms);
        QFETCH(QString, text);
        QCOMPARE(FormatLogTimer(ms), text);
        uint32_t back = 0;
        QVERIFY(ParseLogTimer(text, back));
        QCOMPARE(back, ms % 86400000u);
    }

    // 25 h + 65250 ms since the start shows 01:01:05:250, the same wrap as FormatLogTimer;
    // 90065250 fits in 32 bits.
    void recordingPast24Hours() {
        Rig r;
        r.choose({tio_CAS_Pos});
        r.rec.prepareFromFields(r.tree(), QString());
        r.rec.startClock();
        r.clock.advance(25u * 3600000u + 65250u);
        r.rec.appendRow();
        QCOMPARE(r.rec.table().displayText(0, 0), QStringLiteral("01:01:05:250"));
    }

    // Each value must match printf's %.15g with the point turned into a comma: 16 significant
    // digits go to exponent form, and 0.1 + 0.2, slightly above 0.3 as a double, rounds to 0,3 at
    // 15 digits.
    void realFormat_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("12.5") << 12.5 << "12,5";
        QTest::newRow("integer valued") << 100.0 << "100";
        QTest::newRow("negative") << -0.25 << "-0,25";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("0.1") << 0.1 << "0,1";
        QTest::newRow("small") << 0.0001 << "0,0001";
        QTest::newRow("smaller goes scientific") << 0.00001 << "1e-05";
        QTest::newRow("15 digits") << 123456789012345.0 << "123456789012345";
        QTest::newRow("16 digits") << 1234567890123456.0 << "1,23456789012346e+15";
        QTest::newRow("1/3 to 15 digits") << 1.0 / 3 << "0,333333333333333";
        QTest::newRow("0.1+0.2 to 15 digits") << 0.1 + 0.2 << "0,3";
        QTest::newRow("14.7") << 14.7 << "14,7";
    }
    void realFormat() {
        QFETCH(double, value);
        QFETCH(QString, text);
        // FormatLogReal writes into the buffer and returns the length used for the QString.
        char buf[40];
        QCOMPARE(QString::fromLatin1(buf, FormatLogReal(value, buf)), text);
        // The same as the C library's "%.15g" with a decimal comma.
        QString ref = QString::asprintf("%.15g", value);
        ref.replace(QLatin1Char('.'), QLatin1Char(','));
        QCOMPARE(text, ref);
    }

    // Expected bytes: a CP1251 header, CRLF line ends, a text holding the column separator quoted
    // with its quotes doubled, CR and LF written as the two-character escapes \r and \n, and the
    // text cut to 15 characters. In the other rows every ';' in a line, text included, becomes the
    // chosen column separator and every ',' the chosen decimal mark: "x;y" is written x,y and a,b
    // is written a.b.
    void fileFormat_data() {
        QTest::addColumn<QString>("col");
        QTest::addColumn<QString>("dec");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray head =
            toCp1251(QStringLiteral("Таймер;Тахометр;Батарея;Муфта;Передача;Текст\r\n"));
        QTest::newRow("standard")
            << ";"
            << ","
            << head + "00:00:01:000;800;12,5;1;D;a,b\r\n"
                      "00:01:05:250;-5;0,25;0;N-P;\"x;y \"\"q\"\"\\r\\ntoo lo\"\r\n"
                      ";;;;;\r\n";
        QTest::newRow("comma and point")
            << ","
            << "."
            << toCp1251(QStringLiteral("Таймер,Тахометр,Батарея,Муфта,Передача,Текст\r\n")) +
                   "00:00:01:000,800,12.5,1,D,a.b\r\n"
                   "00:01:05:250,-5,0.25,0,N-P,\"x,y \"\"q\"\"\\r\\ntoo lo\"\r\n"
                   ",,,,,\r\n";
        QTest::newRow("tab and comma kept")
            << "\t"
            << ","
            << toCp1251(QStringLiteral("Таймер\tТахометр\tБатарея\tМуфта\tПередача\tТекст\r\n")) +
                   "00:00:01:000\t800\t12,5\t1\tD\ta,b\r\n"
                   "00:01:05:250\t-5\t0,25\t0\tN-P\t\"x\ty \"\"q\"\"\\r\\ntoo lo\"\r\n"
                   "\t\t\t\t\t\r\n";
        // Empty settings carry no bytes; the test compares them with the output for default
        // separators instead.
        QTest::newRow("empty settings mean the standard separators")
            << ""
            << "" << QByteArray(); // compared against the standard row below
    }
    // Checks the in-memory bytes, then that WriteLogCsv writes exactly those bytes, then, for
    // standard separators only, that reading the file back gives the same display text in every
    // cell.
    void fileFormat() {
        QFETCH(QString, col);
        QFETCH(QString, dec);
        QFETCH(QByteArray, bytes);
        LogTable t = sampleTable();
        uint64_t* row = t.appendRow();
        row[0] = LogTable::fromTimer(1000);
        row[1] = LogTable::fromInt(800);
        row[2] = LogTable::fromReal(12.5);
        row[3] = LogTable::fromBool(true);
        row[4] = t.fromText(QStringLiteral("D"), 5);
        row[5] = t.fromText(QStringLiteral("a,b"), 15);
        row = t.appendRow();
        row[0] = LogTable::fromTimer(65250);
        row[1] = LogTable::fromInt(-5);
        row[2] = LogTable::fromReal(0.25);
        row[3] = LogTable::fromBool(false);
        row[4] = t.fromText(QStringLiteral("N-P"), 5);
        // Cut to 15 characters, with CR and LF one each: x;y "q" CR LF "too lo".
        row[5] = t.fromText(QStringLiteral("x;y \"q\"\r\ntoo long for 15"), 15);
        t.appendRow(); // all empty
        const LogSeparators sep = LogSeparators::fromSettings(col, dec);
        const QByteArray got = LogCsvBytes(t, sep);
        if (bytes.isEmpty())
            QCOMPARE(got, LogCsvBytes(t, LogSeparators{}));
        else
            QCOMPARE(got, bytes);

        // Atomic writer gives the same bytes.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QString error;
        QVERIFY2(WriteLogCsv(t, path, sep, &error), qPrintable(error));
        QCOMPARE(readAll(path), got);

        // Standard files read back to the same cells.
        if (sep.standard()) {
            LogTable back = sampleTable();
            QVERIFY2(ReadLogCsvFile(back, path, &error), qPrintable(error));
            QCOMPARE(back.rowCount(), t.rowCount());
            for (int r = 0; r < t.rowCount(); ++r)
                for (int c = 0; c < t.columnCount(); ++c)
                    QCOMPARE(back.displayText(r, c), t.displayText(r, c));
        }
    }

    // After a successful save, LogSaved is set and a second save, even after another row, leaves
    // the file alone, which the hand-written content shows; saveAs always writes and adds .csv,
    // and its file holds three lines: header and two rows.
    void saveTwiceWritesOnce() {
        Rig r;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kamet_log.csv"));
        r.choose({tio_CAS_Pos});
        r.rec.prepareFromFields(r.tree(), path);
        r.rec.startClock();
        r.rec.appendRow();
        QVERIFY(r.rec.save(LogSeparators{}));
        QVERIFY(r.rec.LogSaved);
        QVERIFY(writeAll(path, "changed by hand"));
        r.rec.appendRow();
        QVERIFY(r.rec.save(LogSeparators{}));
        QCOMPARE(readAll(path), QByteArray("changed by hand"));
        // Save as always writes, and the new name carries on.
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(r.rec.saveAs(other, LogSeparators{}));
        QCOMPARE(r.rec.LogFileName, other + QStringLiteral(".csv"));
        QCOMPARE(readAll(other + QStringLiteral(".csv")).count("\r\n"), 3);
    }

    // A log with no rows saves as success without creating a file, and stays unsaved.
    void nothingToSave() {
        Rig r;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("none.csv"));
        r.rec.prepareColumns({}, path);
        QVERIFY(r.rec.save(LogSeparators{})); // no rows: nothing written
        QVERIFY(!QFile::exists(path));
        QVERIFY(!r.rec.LogSaved);
    }

    // The folder does not exist, so the write fails with a message; because LogSaved stays false,
    // a later save with a usable name writes the file.
    void failedSaveIsRetried() {
        // A log that could not be written stays unsaved, so the next save writes it.
        Rig r;
        QTemporaryDir dir;
        r.rec.prepareColumns({}, dir.filePath(QStringLiteral("missing/folder/log.csv")));
        r.rec.appendRow();
        QString error;
        QVERIFY(!r.rec.save(LogSeparators{}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!r.rec.LogSaved);
        r.rec.LogFileName = dir.filePath(QStringLiteral("log.csv"));
        QVERIFY(r.rec.save(LogSeparators{}));
        QVERIFY(QFile::exists(r.rec.LogFileName));
    }

    // .csv is added unless the name already ends in it in any letter case, and only the last path
    // part counts: a folder named d.csv does not count.
    void saveAsNaming_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("result");
        QTest::newRow("log") << "/d/log"
                             << "/d/log.csv";
        QTest::newRow("LOG.CSV kept") << "/d/LOG.CSV"
                                      << "/d/LOG.CSV";
        QTest::newRow("txt") << "/d/a.txt"
                             << "/d/a.txt.csv";
        QTest::newRow("csv") << "/d/a.csv"
                             << "/d/a.csv";
        QTest::newRow("Csv") << "/d/a.Csv"
                             << "/d/a.Csv";
        QTest::newRow("dot in folder") << "/d.csv/a"
                                       << "/d.csv/a.csv";
    }
    void saveAsNaming() {
        QFETCH(QString, chosen);
        QFETCH(QString, result);
        QCOMPARE(LogSaveAsName(chosen), result);
    }

    // Columns are matched by header name in any order, and missing ones stay empty; on reading, a
    // decimal point is accepted and shown as a comma, LF and lone CR line ends are accepted, and a
    // last line without an end is read. Any bad value, unknown or repeated name, or extra value
    // refuses the whole file.
    void openRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstRow"); // cells joined by "|"
        const QByteArray head = toCp1251(QStringLiteral("Таймер;Тахометр;Батарея\r\n"));
        QTest::newRow("own file") << head + "00:00:01:000;800;12,5\r\n"
                                  << true << 1 << "00:00:01:000|800|12,5|||";
        QTest::newRow("columns in another order, some missing")
            << toCp1251(QStringLiteral("Батарея;Таймер\r\n")) + "13,5;00:00:02:000\r\n"
            << true << 1 << "00:00:02:000||13,5|||";
        QTest::newRow("LF line ends, no final line end, point decimal")
            << toCp1251(QStringLiteral("Таймер;Батарея\n")) + "00:00:01:000;1.5\n00:00:02:000;2"
            << true << 2 << "00:00:01:000||1,5|||";
        QTest::newRow("short line fills the rest empty") << head + "00:00:01:000\r\n"
                                                         << true << 1 << "00:00:01:000|||||";
        QTest::newRow("quoted text with escapes") << toCp1251(QStringLiteral("Таймер;Текст\r\n")) +
                                                         "00:00:01:000;\"a;\"\"b\"\"\\r\\n\"\r\n"
                                                  << true << 1 << "00:00:01:000|||||a;\"b\"\r\n";
        QTest::newRow("header only") << head << true << 0 << "";
        QTest::newRow("unknown column")
            << toCp1251(QStringLiteral("Таймер;Скорость\r\n")) << false << 0 << "";
        QTest::newRow("saved with comma separators: one unknown column")
            << toCp1251(QStringLiteral("Таймер,Тахометр\r\n00:00:01:000,800\r\n")) << false << 0
            << "";
        QTest::newRow("column twice")
            << toCp1251(QStringLiteral("Таймер;Таймер\r\n")) << false << 0 << "";
        QTest::newRow("empty file") << QByteArray() << false << 0 << "";
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4) << false << 0 << "";
        QTest::newRow("integer column holds text") << head + "00:00:01:000;abc;1\r\n"
                                                   << false << 0 << "";
        QTest::newRow("integer out of range") << head + "00:00:01:000;99999999999;1\r\n"
                                              << false << 0 << "";
        QTest::newRow("bad timer") << head + "1:2:3;1;1\r\n" << false << 0 << "";
        QTest::newRow("too many values") << head + "00:00:01:000;1;1;1\r\n" << false << 0 << "";
        QTest::newRow("unclosed quote")
            << toCp1251(QStringLiteral("Таймер;Текст\r\n00:00:01:000;\"abc\r\n")) << false << 0
            << "";
        // A last line without an end is read in the LF case above, so this refusal comes from the
        // cut value, not the missing end.
        QTest::newRow("truncated mid-line")
            << head + "00:00:01:000;800;12,5\r\n00:00:0" << false << 0 << "";
        QTest::newRow("only line ends") << QByteArray("\r\n\r\n") << false << 0 << "";
        QTest::newRow("line ends in a lone CR")
            << head + "00:00:01:000;800;12,5\r" << true << 1 << "00:00:01:000|800|12,5|||";
    }
    // Each case runs from memory and from a file. QCOMPARE inside checkOpened returns only from
    // that helper, so the loop checks for a failure and stops rather than repeating it for the
    // file run.
    void openRules() {
        QFETCH(QByteArray, file);
        QFETCH(bool, opens);
        QFETCH(int, rows);
        QFETCH(QString, firstRow);
        // From memory, and from a file read in pieces: the same rules either way.
        for (const bool fromFile : {false, true}) {
            LogTable t = sampleTable();
            QString error;
            if (!fromFile) {
                QCOMPARE(ReadLogCsv(t, file, &error), opens);
            } else {
                QTemporaryDir dir;
                const QString path = dir.filePath(QStringLiteral("log.csv"));
                QVERIFY(writeAll(path, file));
                QCOMPARE(ReadLogCsvFile(t, path, &error), opens);
            }
            checkOpened(t, error, opens, rows, firstRow);
            if (QTest::currentTestFailed()) return;
        }
    }
    // A file read in pieces: wherever a piece ends (inside a quoted text, between CR and LF,
    // inside a number), the rows are those of the whole file read at once. Small pieces put
    // several joins in a small file.
    void piecesJoinWhereverTheyEnd() {
        // Bytes read per piece by ReadLogCsvFile.
        constexpr qint64 Piece = 4096;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QByteArray body;
        // The body is at least three pieces long, so every file read here crosses at least three
        // joins.
        for (int i = 0; body.size() < 3 * Piece; ++i) {
            // Rows vary in every field: seconds 10 to 59, milliseconds 100 to 999, an integer, a
            // real with a comma, a bit, and a text.
            body += "00:00:" + QByteArray::number(10 + i % 50) + ":" +
                    QByteArray::number(100 + i % 900) + ";" + QByteArray::number(i % 8000) + ";" +
                    QByteArray::number(i % 17) + "," + QByteArray::number(i % 10) + ";" +
                    QByteArray(i % 2 ? "1" : "0") + ";";
            // Every third row, i % 3 == 0, has a quoted text holding a separator, a doubled quote,
            // 0 to 8 'x' and the \r\n escapes; the others have a plain P.
            body += i % 3 ? QByteArray("P") : "\"t;\"\"" + QByteArray(i % 9, 'x') + "\\r\\n\"";
            // Rows where i % 4 == 0 end in LF alone, the rest in CRLF, so some joins fall between
            // CR and LF.
            body += i % 4 ? "\r\n" : "\n";
        }
        // Each extra pad byte in the first row moves every later byte by one, so over 48 pads the
        // piece ends fall at every place in quoted texts, numbers and line ends.
        for (int pad = 0; pad < 48; ++pad) {
            const QByteArray file =
                toCp1251(QStringLiteral("Таймер;Тахометр;Батарея;Муфта;Текст\r\n")) +
                "00:00:00:000;;;;" + QByteArray(pad, 'y') + "\r\n" + body;
            QVERIFY(writeAll(path, file));
            LogTable whole = sampleTable();
            LogTable pieces = sampleTable();
            QString e1, e2;
            QVERIFY2(ReadLogCsv(whole, file, &e1), qPrintable(e1));
            // No progress callback, and the piece size given explicitly.
            QVERIFY2(ReadLogCsvFile(pieces, path, &e2, {}, Piece), qPrintable(e2));
            QCOMPARE(pieces.rowCount(), whole.rowCount());
            for (int r = 0; r < whole.rowCount(); ++r)
                for (int c = 0; c < whole.columnCount(); ++c)
                    if (whole.displayText(r, c) != pieces.displayText(r, c))
                        QFAIL(qPrintable(
                            QStringLiteral("pad %1 row %2 column %3: %4 / %5")
                                .arg(pad)
                                .arg(r)
                                .arg(c)
                                .arg(whole.displayText(r, c), pieces.displayText(r, c))));
        }
    }

    // Someone truncates, extends or rewrites the log while it is read: the read is refused with
    // a reason (a mapped file would have ended the program with SIGBUS), and a reader told to
    // give up (a termination signal) gives up.
    void fileChangedWhileRead_data() {
        QTest::addColumn<int>("change"); // 0 truncate, 1 extend, 2 abandon
        QTest::newRow("truncated") << 0;
        QTest::newRow("extended") << 1;
        QTest::newRow("abandoned") << 2;
    }
    // About 3 MiB of rows. The callback goes on only while the reported total is twice the file
    // size. Until done passes size + 1 MiB it just goes on; after that, case 2 asks to stop, case
    // 0 cuts the file to half, and case 1 writes a row at its end. The reader must then refuse
    // with the matching reason.
    void fileChangedWhileRead() {
        QFETCH(int, change);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QByteArray file = toCp1251(QStringLiteral("Таймер;Тахометр\r\n"));
        while (file.size() < 3 * (1 << 20))
            file += "00:00:01:000;800\r\n";
        QVERIFY(writeAll(path, file));
        const qint64 size = file.size();
        LogTable t = sampleTable();
        QString error;
        int calls = 0;
        const bool ok = ReadLogCsvFile(t, path, &error, [&](qint64 done, qint64 total) {
            ++calls;
            if (total != 2 * size) return false;
            if (done < size + (1 << 20)) return true; // into the rows a megabyte
            if (change == 2) return false;
            QFile f(path);
            if (!f.open(QIODevice::ReadWrite)) return false;
            if (change == 0)
                f.resize(size / 2);
            else if (f.seek(size))
                f.write("00:00:02:000;900\r\n");
            return true;
        });
        // A refused read must also leave the table closed and empty.
        QVERIFY(!ok);
        QVERIFY(calls >= 4);
        QVERIFY2(error.contains(change == 2 ? QStringLiteral("прервано")
                                            : QStringLiteral("изменился во время чтения")),
                 qPrintable(error));
        QVERIFY(!t.isOpen());
        QCOMPARE(t.rowCount(), 0);
    }

    // A FIFO, a folder or a device where a log was expected: refused at once, no blocking open.
    void notARegularFile_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
        // Used directly as the path, unlike the other two, which are made in the temporary folder.
        QTest::newRow("device") << "/dev/zero";
    }
    void notARegularFile() {
        QFETCH(QString, what);
        QTemporaryDir dir;
        QString path = what;
        if (what == QLatin1String("fifo")) {
            path = dir.filePath(QStringLiteral("log.csv"));
            // No process ever opens this FIFO for writing, so a read-only open of it would wait
            // for ever; the test ends only if the reader refuses before opening.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (what == QLatin1String("folder")) {
            path = dir.path();
        }
        LogTable t = sampleTable();
        QString error;
        QVERIFY(!ReadLogCsvFile(t, path, &error));
        QVERIFY2(error.contains(QStringLiteral("не является обычным файлом")), qPrintable(error));
        QVERIFY(!t.isOpen());
    }

    // Opening another file through the recorder loads its rows but keeps the recorder's own file
    // name, so a save still goes to own.csv; a failed open leaves the table closed.
    void openThroughRecorderKeepsName() {
        Rig r;
        QTemporaryDir dir;
        const QString own = dir.filePath(QStringLiteral("own.csv"));
        r.choose({tio_CAS_Pos});
        r.rec.prepareFromFields(r.tree(), own);
        const QString other = dir.filePath(QStringLiteral("other.csv"));
        QVERIFY(writeAll(other, toCp1251(QStringLiteral("Таймер;Тахометр\r\n")) +
                                    "00:00:01:000;700\r\n00:00:02:000;710\r\n"));
        QVERIFY(r.rec.open(other));
        QCOMPARE(r.rec.table().rowCount(), 2);
        QCOMPARE(r.rec.LogFileName, own);
        // Missing file: refused, table closed.
        QVERIFY(!r.rec.open(dir.filePath(QStringLiteral("nope.csv"))));
        QVERIFY(!r.rec.table().isOpen());
    }

    // Five rows with timers 0 to 4 ms; a result of -1 means nothing was removed. Up from row 2
    // removes rows 0 and 1 and returns 0; down from row 2 removes rows 3 and 4 and returns 2; down
    // from the last row removes nothing but returns 4.
    void deleteRows_data() {
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("newCurrent");
        QTest::addColumn<QList<int>>("left"); // timers (ms) of the rows that stay
        const QList<int> all{0, 1, 2, 3, 4};
        QTest::newRow("up from first does nothing") << true << 0 << -1 << all;
        QTest::newRow("up from second does nothing") << true << 1 << -1 << all;
        QTest::newRow("up from third") << true << 2 << 0 << QList<int>{2, 3, 4};
        QTest::newRow("up from last") << true << 4 << 0 << QList<int>{4};
        QTest::newRow("down from first does nothing") << false << 0 << -1 << all;
        QTest::newRow("down from second does nothing") << false << 1 << -1 << all;
        QTest::newRow("down from third") << false << 2 << 2 << QList<int>{0, 1, 2};
        QTest::newRow("down from last") << false << 4 << 4 << all;
        QTest::newRow("past the end") << false << 5 << -1 << all;
    }
    // Row i holds timer i ms and tachometer i * 100, so checking the pair in each row left shows
    // that whole rows were removed, not single cells.
    void deleteRows() {
        QFETCH(bool, up);
        QFETCH(int, current);
        QFETCH(int, newCurrent);
        QFETCH(QList<int>, left);
        Rig r;
        r.rec.prepareColumns({tio_CAS_Pos}, QString());
        for (int i = 0; i < 5; ++i) {
            uint64_t* row = r.rec.table().appendRow();
            row[0] = LogTable::fromTimer(uint32_t(i));
            row[1] = LogTable::fromInt(i * 100);
        }
        QCOMPARE(up ? r.rec.deleteUp(current) : r.rec.deleteDown(current), newCurrent);
        QList<int> got;
        for (int i = 0; i < r.rec.table().rowCount(); ++i) {
            // The timer cell read as a number is the milliseconds given to fromTimer.
            got << int(r.rec.table().cell(i, 0));
            QCOMPARE(r.rec.table().cell(i, 1), uint64_t(got.last() * 100));
        }
        QCOMPARE(got, left);
    }

    // A row takes each item's current IntValue, RealValue, ValueText or BitValue, the timer shows
    // the 250 ms since startClock, and the gear text is cut to its width of 5, giving N-P t.
    void appendWritesCurrentValues() {
        Rig r;
        r.s.ecu.SetProfile(ProfileAT);
        r.choose({tio_AT_RPM, tio_AT_BAT, tio_AT_GEA, tio_AT_ODs});
        r.rec.prepareFromFields(r.tree(), QString());
        r.rec.startClock();
        r.s.ecu.Item(tio_AT_RPM)->IntValue = 2500;
        r.s.ecu.Item(tio_AT_BAT)->RealValue = 13.9;
        r.s.ecu.Item(tio_AT_GEA)->ValueText = QStringLiteral("N-P too long");
        r.s.ecu.Item(tio_AT_ODs)->BitValue = true;
        r.clock.advance(250);
        r.rec.appendRow();
        QStringList cells;
        for (int c = 0; c < r.rec.table().columnCount(); ++c)
            cells << r.rec.table().displayText(0, c);
        QCOMPARE(cells, (QStringList{"00:00:00:250", "2500", "13,9", "N-P t", "1"}));
        // A closed table records nothing.
        r.rec.table().close();
        r.rec.appendRow();
        QCOMPARE(r.rec.table().rowCount(), 0);
    }

    // The callback gets the rows written so far and stops the write at 8000 of 20000 by returning
    // false; the previous file must be intact and no other file left in the folder.
    void abortedSaveKeepsPreviousFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QVERIFY(writeAll(path, "previous log\r\n"));
        LogTable t = sampleTable();
        for (int i = 0; i < 20000; ++i)
            t.appendRow()[0] = LogTable::fromTimer(uint32_t(i));
        QString error;
        QVERIFY(
            !WriteLogCsv(t, path, LogSeparators{}, &error, [](int rows) { return rows < 8000; }));
        QCOMPARE(readAll(path), QByteArray("previous log\r\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.csv"});
    }

    // The child gets its own copy of the table at fork and kills itself once 20000 rows are
    // written. The parent checks that it died by SIGKILL and that the previous file is unchanged.
    void killedDuringSaveKeepsPreviousFile() {
        // A real kill of the writing process half-way through its save.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QVERIFY(writeAll(path, "previous log\r\n"));
        LogTable t = sampleTable();
        for (int i = 0; i < 50000; ++i)
            t.appendRow()[0] = LogTable::fromTimer(uint32_t(i));
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            WriteLogCsv(t, path, LogSeparators{}, nullptr, [](int rows) {
                if (rows >= 20000) raise(SIGKILL);
                return true;
            });
            // _exit skips atexit handlers and static destructors; if the write ever finished
            // without the kill, the child still ends here instead of running the rest of the test
            // suite.
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
        QCOMPARE(readAll(path), QByteArray("previous log\r\n"));
    }
};

// Runs the tests with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TstLogCore)
#include "tst_logcore.moc"
