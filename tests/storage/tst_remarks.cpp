// The remark table file: round trip in code page 1251, learning survives a restart, the supplied
// file reads, and garbage never breaks the reader.

#include "storage/remarks.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>

using kamet::RemarkTable;

class TestRemarks : public QObject {
    Q_OBJECT
  private slots:
    void learnedCodeSurvivesRestart() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("error_code.mem"));
        {
            RemarkTable t;
            // A missing file gives false and an empty table.
            QVERIFY(!t.Load(file)); // missing: empty table
            t.SetRemark(QStringLiteral("13"), QStringLiteral("Датчик температуры ОЖ"));
            // Looking up an unknown code adds it with an empty remark. The reloaded table below
            // therefore has two rows, and 34 is saved with nothing after its tab.
            QCOMPARE(t.FindRemark(QStringLiteral("34")), QString());
            QVERIFY(t.Changed());
            QVERIFY(t.Save(file));
        }
        RemarkTable again;
        QVERIFY(again.Load(file));
        // A freshly loaded table starts unchanged, and Contains does not change it.
        QVERIFY(!again.Changed());
        QCOMPARE(again.Count(), 2);
        QCOMPARE(again.FindRemark(QStringLiteral("13")), QStringLiteral("Датчик температуры ОЖ"));
        QVERIFY(again.Contains(QStringLiteral("34")));
        QVERIFY(!again.Changed());
        // Code page 1251 on disk, CRLF line ends.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        // The explicit length 9 keeps exactly the code, the tab and the first remark bytes in code
        // page 1251, without a terminating NUL.
        QVERIFY(raw.contains(QByteArray("13\t\xC4\xE0\xF2\xF7\xE8\xEA", 9)));
        // An empty remark is still written with its tab, followed by CRLF.
        QVERIFY(raw.contains("34\t\r\n"));
    }

    void parse_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows"); // code=remark
        QTest::addColumn<bool>("intact");      // every line taken whole
        // Rows come back ordered by code. In "case kept" the code 0A sorts before 0a because 'A'
        // is below 'a'.
        QTest::newRow("comments and blanks")
            << QByteArray("; note\r\n\r\n12\tAir\r\n  \r\n") << QStringList{"12=Air"} << true;
        QTest::newRow("no tab: empty remark") << QByteArray("21\n") << QStringList{"21="} << true;
        // A repeated code keeps its first remark and marks the read as not whole.
        QTest::newRow("first row of a code wins")
            << QByteArray("12\tone\n12\ttwo\n") << QStringList{"12=one"} << false;
        QTest::newRow("case kept")
            << QByteArray("0a\tx\n0A\ty\n") << QStringList{"0A=y", "0a=x"} << true;
        // The code is cut to 10 characters and the remark to 250, and the cut marks the read as
        // not whole.
        QTest::newRow("long fields cut")
            << QByteArray("12345678901234\t") + QByteArray(300, 'r')
            << QStringList{"1234567890=" + QString(250, QLatin1Char('r'))} << false;
        // The explicit length 8 keeps the NUL inside the data. The code comes out as 1 and the NUL
        // inside the remark as a space.
        QTest::newRow("control bytes") << QByteArray("1\x01\x02\tA\x00"
                                                     "B\n",
                                                     8)
                                       << QStringList{"1=A B"} << false;
        QTest::newRow("blanks only") << QByteArray("\t\t\n") << QStringList{} << true;
        // A code that starts with ';' after its leading space is dropped, and the read is flagged
        // as not whole.
        QTest::newRow("code that reads as a comment")
            << QByteArray(" ;1\tx\n") << QStringList{} << false;
    }
    void parse() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        QFETCH(bool, intact);
        // Starting from the opposite of the expected value means the check fails if Parse never
        // sets the flag.
        bool whole = !intact;
        const RemarkTable t = RemarkTable::Parse(bytes, &whole);
        QCOMPARE(whole, intact);
        QStringList got;
        for (const auto& [code, remark] : t.Rows())
            got << code + QLatin1Char('=') + remark;
        QCOMPARE(got, rows);
        // Whatever was read writes back to the same rows.
        const RemarkTable back = RemarkTable::Parse(t.Serialize());
        QCOMPARE(back.Rows(), t.Rows());
    }

    // A file that cannot be read as remarks (damaged, far too large) is kept as .bak before the
    // table replaces it; a FIFO or a read-only file is not replaced and the reason is given.
    void unreadableFileIsKeptOrLeftAlone_data() {
        QTest::addColumn<QByteArray>("onDisk"); // empty: see kind
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("saved");
        QByteArray damaged;
        // 500 rows whose remarks are longer than the 250 limit, so the file can't be read whole.
        for (int i = 0; i < 500; ++i)
            damaged += QByteArray::number(i) + "\t" + QByteArray(300, 'r') + "\r\n";
        QTest::newRow("damaged") << damaged << "file" << true;
        // sizeof - 1 keeps the embedded NUL bytes and leaves out only the string terminator.
        QTest::newRow("binary") << QByteArray("\x00\x01garbage\xff\n12\tx\n",
                                              sizeof("\x00\x01garbage\xff\n12\tx\n") - 1)
                                << "file" << true;
        QTest::newRow("larger than a remark file")
            << QByteArray(RemarkTable::MaxFileSize + 1, 'x') << "file" << true;
        QTest::newRow("fifo") << QByteArray() << "fifo" << false;
        QTest::newRow("read-only") << QByteArray("12\tx\r\n") << "readonly" << false;
    }
    void unreadableFileIsKeptOrLeftAlone() {
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, kind);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("error_code.mem"));
        const QByteArray mp = QFile::encodeName(dir.path());
        // Root writes through permission bits: a read-only folder is made a read-only mount
        // where mounting is allowed.
        const bool mounted =
            kind == "readonly" && ::mount("tmpfs", mp.constData(), "tmpfs", 0, "size=64k") == 0;
        // The destructor detaches the mount on every way out of the test, including a skip or a
        // failed check.
        struct Unmount {
            QByteArray p;
            bool on;
            ~Unmount() {
                if (on) ::umount2(p.constData(), MNT_DETACH);
            }
        } unmount{mp, mounted};
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(onDisk);
        }
        if (kind == "readonly") {
            // The file is written first, then the mount is switched to read-only.
            if (mounted) {
                QCOMPARE(
                    ::mount("tmpfs", mp.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"),
                    0);
            } else {
                // The fallback is permission bits. The probe write shows whether they actually
                // stop this user, and the test is skipped when they don't.
                QVERIFY(QFile::setPermissions(file, QFile::ReadOwner));
                QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
                if (QFile(dir.filePath("probe")).open(QIODevice::WriteOnly))
                    QSKIP("permission bits do not stop this user and mounting is not allowed");
            }
        }
        RemarkTable t;
        t.Load(file);
        // Only the read-only file is readable as remarks. The damaged, binary, oversized and FIFO
        // cases all report a load problem.
        QCOMPARE(t.LoadProblem().isEmpty(), kind == "readonly");
        // Adding a new code changes the table, so Save has something to write.
        t.FindRemark(QStringLiteral("99")); // a code met for the first time
        QCOMPARE(t.Save(file), saved);
        if (!saved) QVERIFY(!t.LastError().isEmpty());
        // The old bytes survive unchanged in .bak, and the new file reads back with the added
        // code.
        if (kind == "file") {
            QFile bak(file + QStringLiteral(".bak"));
            QVERIFY(bak.open(QIODevice::ReadOnly));
            QCOMPARE(bak.readAll(), onDisk);
            RemarkTable again;
            QVERIFY(again.Load(file));
            QVERIFY(again.Contains(QStringLiteral("99")));
        }
        // A FIFO is never replaced, so no backup of it appears.
        if (kind == "fifo") QVERIFY(!QFileInfo(file + QStringLiteral(".bak")).exists());
        // Write permission is restored so the temporary folder can be removed.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void suppliedFileReads() {
        RemarkTable t;
        QVERIFY(t.Load(QStringLiteral(KAMET_DATA_DIR "/error_code.mem")));
        QVERIFY2(t.LoadProblem().isEmpty(), qPrintable(t.LoadProblem()));
        // The supplied file must hold more than 30 rows, and each listed code must have a
        // non-empty remark.
        QVERIFY(t.Count() > 30);
        for (const char* code : {"11", "12", "13", "14", "21", "32", "33", "34", "41", "43", "45",
                                 "55", "77", "A1", "A5"})
            QVERIFY2(!t.Rows().at(QString::fromLatin1(code)).isEmpty(), code);
    }
};

QTEST_GUILESS_MAIN(TestRemarks)
#include "tst_remarks.moc"
