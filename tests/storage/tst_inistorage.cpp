// kamet.ini: the byte layout on disk, the reading rules and the settings round trip.

#include "storage/cp1251.h"
#include "storage/inistorage.h"
#include "storage/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kamet;

// Checks the kamet.ini storage and the settings built on it, mostly in memory through fromBytes
// and toBytes, and on disk in temporary directories. IniStorage addresses values as "Section\Key",
// matches names regardless of case and writes Cp1251 text with CRLF lines. KametSettings reads
// through it with loadSettings or readAtStartup and writes back through its write methods, after
// which save puts the bytes on disk. The tests pin the exact byte layout, how bad input falls back
// to defaults, and that damaged, foreign or oversized content is kept, dropped or refused as each
// case requires.
class TstIniStorage : public QObject {
    Q_OBJECT
  private:
    // Returns an empty array when the file cannot be opened, so a missing file compares as empty.
    static QByteArray readAll(const QString& f) {
        QFile file(f);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A failed open fails the test but returns only from this helper, so the caller still runs.
    static void writeAll(const QString& f, const QByteArray& b) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(b);
    }

  private slots:
    // TRUE/FALSE, YES/NO and Y/N are read in any case, a number is true when it is non-zero (2
    // gives true, 0 false), and any other text returns def.
    void boolReading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("TRUE") << "TRUE" << false << true;
        QTest::newRow("yes lower") << "yes" << false << true;
        QTest::newRow("Y") << "Y" << false << true;
        QTest::newRow("false mixed") << "FaLsE" << true << false;
        QTest::newRow("no") << "no" << true << false;
        QTest::newRow("N") << "n" << true << false;
        QTest::newRow("integer 2") << "2" << false << true;
        QTest::newRow("integer 0") << "0" << true << false;
        QTest::newRow("garbage keeps default true") << "maybe" << true << true;
        QTest::newRow("garbage keeps default false") << "maybe" << false << false;
    }
    void boolReading() {
        QFETCH(QString, text);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        IniStorage ini;
        ini.writeString("View\\Tracking", text);
        QCOMPARE(ini.readBool("View\\Tracking", def), expected);
    }

    void layoutOnDiskIsCp1251WithCrLf() {
        QTemporaryDir dir;
        const QString f = dir.filePath("kamet.ini");
        IniStorage ini;
        // Loading a file that does not exist still sets the path that save writes to.
        ini.load(f);
        ini.writeString("ECU\\type", "КА24Е");
        ini.writeBool("View\\Tracking", true);
        ini.writeInteger("View\\FontSize", 8);
        QVERIFY(ini.save());
        // Sections appear in the order they were first written, every line ends in CRLF, and a
        // blank line follows each section. Bools are written as TRUE or FALSE, and the Cyrillic
        // value takes one byte per letter, five bytes for five characters.
        const QByteArray expected = "[ECU]\r\ntype=\xCA\xC0\x32\x34\xC5\r\n\r\n"
                                    "[View]\r\nTracking=TRUE\r\nFontSize=8\r\n\r\n";
        QCOMPARE(readAll(f), expected);
    }

    void stringListReplacesEverySectionWithThePrefix() {
        IniStorage ini;
        ini.fromBytes("[LogList]\r\nCount=3\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\n[LogListOld]\r\nx="
                      "1\r\n[Log]\r\nName=n\r\n");
        // writeStringList drops every section whose name starts with LogList, LogListOld included,
        // and appends a fresh LogList after the rest, which is why Log now comes first.
        ini.writeStringList("LogList", {"z", "y"});
        QCOMPARE(ini.sections(), QStringList({"Log", "LogList"}));
        QCOMPARE(ini.readStringList("LogList"), QStringList({"z", "y"}));
        // Item2 from the old list is removed, not merely left beyond the new Count.
        QCOMPARE(ini.readString("LogList\\Item2", "gone"), QString("gone"));
    }

    void damagedListCountDoesNotHang() {
        IniStorage ini;
        // The stored count is not trusted: only items actually present are returned, so a huge
        // count neither hangs nor pads the list, and a negative one gives none.
        ini.fromBytes("[LogList]\r\nCount=2000000000\r\nItem0=a\r\n");
        QCOMPARE(ini.readStringList("LogList"), QStringList({"a"}));
        ini.fromBytes("[LogList]\r\nCount=-5\r\nItem0=a\r\n");
        QVERIFY(ini.readStringList("LogList").isEmpty());
    }

    void valuesCannotBreakTheLayout() {
        // A line break inside a value would otherwise plant its own keys in the file.
        IniStorage ini;
        // CR and LF inside a value each become a space on writing, so the whole text stays one
        // value and [COM] never turns into a section.
        ini.writeString("Log\\Name", "a.csv\r\n[COM]\r\nPort=COM9");
        // A value of one blank must come back unchanged even though the reader trims blanks.
        ini.writeString("Log\\SeparatorCol", " ");
        IniStorage back;
        back.fromBytes(ini.toBytes());
        QCOMPARE(back.readString("COM\\Port", "none"), QString("none"));
        QCOMPARE(back.readString("Log\\Name"), QString("a.csv  [COM]  Port=COM9"));
        QCOMPARE(back.readString("Log\\SeparatorCol"), QString(" "));
    }

    void garbageGivesDefaults() {
        QTemporaryDir dir;
        const QString f = dir.filePath("kamet.ini");
        QByteArray junk;
        // Four kilobytes of fixed non-text bytes come before the damaged lines.
        for (int i = 0; i < 4096; ++i)
            junk.append(char((i * 7919) & 0xFF));
        // A header without its closing bracket, a line with an empty key and a line with no equals
        // sign must all be ignored.
        junk += "\r\n[COM\r\nPort=COM7\r\n=x\r\n[ECU]\r\nk_summ\r\n";
        writeAll(f, junk);
        IniStorage ini;
        const KametSettings s = loadSettings(ini, f, dir.path());
        const KametSettings d = KametSettings::defaultsFor(dir.path(), false);
        QCOMPARE(s.port, d.port); // the broken header's keys are not taken
        QCOMPARE(s.ecuKSumm, d.ecuKSumm);
        // Defaults apply: the interval is 1000 and the log folder falls back to P/log/.
        QCOMPARE(s.logInterval, QString("1000"));
        QCOMPARE(s.logDir, dir.path() + "/log/");
    }

    void firstRunStartsOnDemoAndConnects() {
        QTemporaryDir dir;
        IniStorage ini;
        // With no file at all, the first run gets the demo port with auto start switched on.
        const KametSettings s = loadSettings(ini, dir.filePath("system/kamet.ini"), dir.path());
        QCOMPARE(s.port, QString("DEMO"));
        QCOMPARE(s.portAutoStart, QString("True"));
        QCOMPARE(s.ecuType, QString("По умолчанию"));
        QCOMPARE(s.ecuKSumm, QString("1000"));
        QCOMPARE(s.logEnabled, QString("False"));
        QCOMPARE(s.logFile, QString("kamet_log.csv"));
        QCOMPARE(s.separatorCol, QString(";"));
        QCOMPARE(s.separatorDecimal, QString(","));
        QCOMPARE(s.maxMinEnabled, QString("True"));
        QCOMPARE(s.maxMinInterval, QString("15"));
        QCOMPARE(s.lineWidth, QString("1"));
        // An existing file without the port keys keeps the ordinary defaults.
        writeAll(dir.filePath("k.ini"), "[Log]\r\nName=x.csv\r\n");
        const KametSettings t = loadSettings(ini, dir.filePath("k.ini"), dir.path());
        QCOMPARE(t.port, QString("COM1"));
        QCOMPARE(t.portAutoStart, QString("False"));
    }

    void intervalCorrection_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("row");
        // Values below 100 or not a number are replaced by 1000; 100 and anything above are kept
        // as stored, with no upper clamp.
        QTest::newRow("50") << "50"
                            << "1000";
        QTest::newRow("99") << "99"
                            << "1000";
        QTest::newRow("100 stays") << "100"
                                   << "100";
        QTest::newRow("abc") << "abc"
                             << "1000";
        QTest::newRow("empty") << ""
                               << "1000";
        QTest::newRow("above the row limit is not clamped") << "90000"
                                                            << "90000";
    }
    void intervalCorrection() {
        QFETCH(QString, stored);
        QFETCH(QString, row);
        IniStorage ini;
        ini.writeString("Log\\Interval", stored);
        // readAtStartup applies the correction on top of the defaults for program folder /p.
        KametSettings s = KametSettings::defaultsFor("/p", false);
        s.readAtStartup(ini);
        QCOMPARE(s.logInterval, row);
    }

    void everyKeyRoundTrips() {
        QTemporaryDir dir;
        const QString f = dir.filePath("kamet.ini");
        KametSettings a = KametSettings::defaultsFor(dir.path(), false);
        a.port = "COM5";
        a.portAutoStart = "True";
        a.ecuType = "A/T ECU";
        a.ecuKSumm = "1250";
        a.logEnabled = "True";
        a.logInterval = "100";
        a.logDir = "/tmp/журнал/";
        a.logFile = " пробег.csv";
        a.logHistory = {"третий.csv", "a.csv", "второй.csv"};
        a.separatorCol = "\t";
        a.separatorDecimal = ".";
        a.maxMinEnabled = "False";
        a.maxMinInterval = "600";
        a.lineWidth = "3";
        a.fontName = "DejaVu Sans";
        a.fontSize = 11;
        a.fontCharSet = 0x1CC; // only the low byte is kept
        a.tracking = false;
        a.schemeFileName = "моя.ipa";
        a.lookStyleColor = 2;
        a.placement.valid = true;
        a.placement.showCmd = 3;
        // NormPos is stored as left, top, right, bottom: 10+785 gives 795 and 20+575 gives 595, as
        // the bytes checked below show.
        a.placement.normPos = QRect(QPoint(10, 20), QSize(785, 575));
        {
            // The writer lives in its own scope, so it is gone before a fresh IniStorage reads the
            // file.
            IniStorage ini;
            ini.load(f);
            a.writeFont(ini);
            a.writeScheme(ini);
            a.writeTracking(ini);
            a.writePlacement(ini);
            a.writeAtShutdown(ini);
            QVERIFY(ini.save());
        }
        IniStorage ini;
        const KametSettings b = loadSettings(ini, f, dir.path());
        QCOMPARE(b.port, a.port);
        QCOMPARE(b.portAutoStart, a.portAutoStart);
        QCOMPARE(b.ecuType, a.ecuType);
        QCOMPARE(b.ecuKSumm, a.ecuKSumm);
        QCOMPARE(b.logEnabled, a.logEnabled);
        QCOMPARE(b.logInterval, a.logInterval);
        QCOMPARE(b.logDir, a.logDir);
        // The leading blank of the log name and the order of the history list must both survive.
        QCOMPARE(b.logFile, a.logFile);
        QCOMPARE(b.logHistory, a.logHistory);
        QCOMPARE(b.separatorDecimal, a.separatorDecimal);
        QCOMPARE(b.maxMinEnabled, a.maxMinEnabled);
        QCOMPARE(b.maxMinInterval, a.maxMinInterval);
        QCOMPARE(b.lineWidth, a.lineWidth);
        QCOMPARE(b.fontName, a.fontName);
        QCOMPARE(b.fontSize, a.fontSize);
        QCOMPARE(b.fontCharSet, 0xCC);
        QCOMPARE(b.tracking, false);
        QCOMPARE(b.schemeFileName, a.schemeFileName);
        QCOMPARE(b.lookStyleColor, 2);
        QVERIFY(b.placement.valid);
        QCOMPARE(b.placement.showCmd, 3);
        QCOMPARE(b.placement.normPos, a.placement.normPos);
        // A tab separator is a blank to the reader, so it only survives in quotes.
        QCOMPARE(b.separatorCol, a.separatorCol);

        const QByteArray bytes = readAll(f);
        QVERIFY(bytes.contains("[COM]\r\nAutoStart=True\r\nPort=COM5\r\n"));
        // The list is stored as Count followed by Item0, Item1 and on, in list order, with
        // Cyrillic entries in Cp1251.
        QVERIFY(bytes.contains("[LogList]\r\nCount=3\r\nItem0=" + toCp1251("третий.csv") +
                               "\r\nItem1=a.csv\r\n"));
        QVERIFY(bytes.contains("Tracking=FALSE"));
        QVERIFY(bytes.contains("NormPos=10,20,795,595"));
        // None of the write methods called above adds an [Options] section.
        QVERIFY(!bytes.contains("[Options]"));
    }

    void shutdownWritingKeepsForeignKeys() {
        IniStorage ini;
        ini.fromBytes("[MainForm]\r\nShowCmd=1\r\n[Mine]\r\nKeep=me\r\n");
        // Writing at shutdown updates known sections in place: MainForm stays first and the
        // unknown Mine section is kept.
        KametSettings::defaultsFor("/p", false).writeAtShutdown(ini);
        QCOMPARE(ini.readString("Mine\\Keep"), QString("me"));
        QCOMPARE(ini.sections().first(), QString("MainForm"));
    }

    void saveFailureLeavesOldFile() {
        QTemporaryDir dir;
        IniStorage ini;
        // load accepts a path whose folder does not exist; only save fails, and it leaves an error
        // text behind.
        ini.load(dir.filePath("no/such/folder/kamet.ini"));
        ini.writeString("COM\\Port", "COM2");
        QVERIFY(!ini.save());
        QVERIFY(!ini.lastError().isEmpty());
    }

    // A file too large to read whole is not ours to rewrite: the rest of it would be lost.
    void oversizedFileIsNeverReplaced() {
        QTemporaryDir dir;
        const QString f = dir.filePath("kamet.ini");
        QByteArray big = "[COM]\r\nPort=COM3\r\n";
        // MaxFileSize bytes of padding after the header push the file past the read limit.
        big += QByteArray(IniStorage::MaxFileSize, ';');
        writeAll(f, big);
        IniStorage ini(f);
        // The part that was read stays usable, so Port still reads COM3.
        QVERIFY(ini.truncatedOnLoad());
        QCOMPARE(ini.readString("COM\\Port"), QString("COM3"));
        ini.writeString("COM\\Port", "COM4");
        // save refuses and the file keeps its full size, so the unread tail is not cut off.
        QVERIFY(!ini.save());
        QVERIFY(!ini.lastError().isEmpty());
        QCOMPARE(QFileInfo(f).size(), qint64(big.size()));

        writeAll(f, "[COM]\r\nPort=COM3\r\n");
        IniStorage small(f);
        QVERIFY(!small.truncatedOnLoad());
        QVERIFY(small.save());
    }

    // Sections and keys with control characters come from damage; they are not written back,
    // while everything around them survives.
    void controlCharactersAreDroppedOnRewrite() {
        IniStorage ini;
        QByteArray text("[Good]\r\nA=1\r\nB\x01x=2\r\nC=tab\there\r\nD=nul@x\r\n"
                        "[Bad\x1b[31m]\r\nE=5\r\n[Tail]\r\nF=6\r\n");
        // The NUL goes in after construction because a QByteArray built from a plain char pointer
        // stops at the first NUL.
        text.replace('@', '\0');
        ini.fromBytes(text);
        const QByteArray out = ini.toBytes();
        // Key B with its control character and the whole D line with its NUL are dropped, a tab
        // inside C's value is kept, and the section whose name holds ESC goes together with its
        // key E.
        QVERIFY(out.contains("[Good]\r\nA=1\r\nC=tab\there\r\n"));
        QVERIFY(!out.contains("B\x01"));
        QVERIFY(!out.contains("nul"));
        QVERIFY(!out.contains("Bad"));
        QVERIFY(out.contains("[Tail]\r\nF=6\r\n"));
        QVERIFY(!out.contains('\0'));
    }

    // Many keys and many sections: lookups by name still find the first occurrence, case
    // folded, after removals too (the indexes must follow every change).
    void largeFilesKeepFirstOccurrenceAndIndexes() {
        QByteArray text = "[S]\r\n";
        for (int i = 0; i < 20000; ++i)
            text += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
        // A second key7 and a second [s] section follow the first ones; lookups must return the
        // earlier values regardless of case.
        text += "key7=late\r\n[s]\r\nKey8=late\r\n";
        for (int i = 0; i < 5000; ++i)
            text += "[Sec" + QByteArray::number(i) + "]\r\nV=" + QByteArray::number(i) + "\r\n";
        IniStorage ini;
        ini.fromBytes(text);
        QCOMPARE(ini.readString("s\\KEY7"), QString("7"));
        QCOMPARE(ini.readString("S\\Key8"), QString("8"));
        QCOMPARE(ini.readString("sec4999\\v"), QString("4999"));
        // keys reports 20000 names, so neither the repeated key7 nor the later [s] section adds a
        // name.
        QCOMPARE(ini.keys("S").size(), 20000);
        // Each removal and rewrite below must keep the name indexes in step, so the entries next
        // to a changed one are still found.
        ini.removeSection("Sec10");
        QVERIFY(!ini.contains("Sec10\\V"));
        QCOMPARE(ini.readString("Sec11\\V"), QString("11"));
        ini.removeKey("S\\Key5");
        QVERIFY(!ini.contains("S\\Key5"));
        QCOMPARE(ini.readString("S\\Key6"), QString("6"));
        // Replacing Sec2 removes and re-adds a section in the middle; Sec3 must still be found and
        // then be writable in place.
        ini.writeStringList("Sec2", {"x"});
        QCOMPARE(ini.readString("Sec3\\V"), QString("3"));
        QCOMPARE(ini.readStringList("Sec2"), QStringList{"x"});
        ini.writeString("Sec3\\V", "new");
        QCOMPARE(ini.readString("SEC3\\v"), QString("new"));
    }
};

QTEST_GUILESS_MAIN(TstIniStorage)
#include "tst_inistorage.moc"
