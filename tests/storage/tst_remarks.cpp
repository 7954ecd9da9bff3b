// The remark table file: round trip in code page 1251, learning survives a restart, the supplied
// file reads, and garbage never breaks the reader.

#include "storage/remarks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using kamet::RemarkTable;

class TestRemarks : public QObject {
    Q_OBJECT
  private slots:
    void learnedCodeSurvivesRestart() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("error_code.mem"));
        {
            RemarkTable t;
            QVERIFY(!t.Load(file)); // missing: empty table
            t.SetRemark(QStringLiteral("13"), QStringLiteral("Датчик температуры ОЖ"));
            QCOMPARE(t.FindRemark(QStringLiteral("34")), QString());
            QVERIFY(t.Changed());
            QVERIFY(t.Save(file));
        }
        RemarkTable again;
        QVERIFY(again.Load(file));
        QVERIFY(!again.Changed());
        QCOMPARE(again.Count(), 2);
        QCOMPARE(again.FindRemark(QStringLiteral("13")), QStringLiteral("Датчик температуры ОЖ"));
        QVERIFY(again.Contains(QStringLiteral("34")));
        QVERIFY(!again.Changed());
        // Code page 1251 on disk, CRLF line ends.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(raw.contains(QByteArray("13\t\xC4\xE0\xF2\xF7\xE8\xEA", 9)));
        QVERIFY(raw.contains("34\t\r\n"));
    }

    void parse_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows"); // code=remark
        QTest::newRow("comments and blanks")
            << QByteArray("; note\r\n\r\n12\tAir\r\n  \r\n") << QStringList{"12=Air"};
        QTest::newRow("no tab: empty remark") << QByteArray("21\n") << QStringList{"21="};
        QTest::newRow("first row of a code wins")
            << QByteArray("12\tone\n12\ttwo\n") << QStringList{"12=one"};
        QTest::newRow("case kept") << QByteArray("0a\tx\n0A\ty\n") << QStringList{"0A=y", "0a=x"};
        QTest::newRow("long fields cut")
            << QByteArray("12345678901234\t") + QByteArray(300, 'r')
            << QStringList{"1234567890=" + QString(250, QLatin1Char('r'))};
        QTest::newRow("control bytes") << QByteArray("1\x01\x02\tA\x00"
                                                     "B\n",
                                                     8)
                                       << QStringList{"1=A B"};
        QTest::newRow("tab only") << QByteArray("\t\t\n") << QStringList{};
        QTest::newRow("code that reads as a comment") << QByteArray(" ;1\tx\n") << QStringList{};
    }
    void parse() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        const RemarkTable t = RemarkTable::Parse(bytes);
        QStringList got;
        for (const auto& [code, remark] : t.Rows())
            got << code + QLatin1Char('=') + remark;
        QCOMPARE(got, rows);
        // Whatever was read writes back to the same rows.
        const RemarkTable back = RemarkTable::Parse(t.Serialize());
        QCOMPARE(back.Rows(), t.Rows());
    }

    void suppliedFileReads() {
        RemarkTable t;
        QVERIFY(t.Load(QStringLiteral(KAMET_DATA_DIR "/error_code.mem")));
        QVERIFY(t.Count() > 30);
        for (const char* code : {"11", "12", "13", "14", "21", "32", "33", "34", "41", "43", "45",
                                 "55", "77", "A1", "A5"})
            QVERIFY2(!t.Rows().at(QString::fromLatin1(code)).isEmpty(), code);
    }
};

QTEST_GUILESS_MAIN(TestRemarks)
#include "tst_remarks.moc"
