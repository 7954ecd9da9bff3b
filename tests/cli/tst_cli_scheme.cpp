// kamet-cli scheme: a scheme file listed as the board reads it, and written back.

#include "cli/clirun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns an empty array when the file can't be opened, so a comparison with expected bytes fails
// instead of stopping the test.
QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY here returns from the helper only, and the calling test goes on.
void writeAll(const QString& f, const QByteArray& b) {
    QFile file(f);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(b);
}

// The folder comes from the KAMET_TEST_DATA macro and is joined to the file name by literal
// concatenation.
const QString kFixture = QStringLiteral(KAMET_TEST_DATA "/scheme_written.ipa");

} // namespace

class TstCliScheme : public QObject {
    Q_OBJECT
  private slots:
    // Each panel line holds the entry number, a parameter name and five numbers from the file. The
    // chart line holds five channel parameters and two further fields.
    void listsPanelsAndChart() {
        const CliResult r = runCli({QStringLiteral("scheme"), kFixture});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QStringLiteral("0\ttio_CAS_Pos\t0\t10\t20\t200\t180\n"
                                       "1\ttio_Battery_Voltage\t1\t220\t20\t0\t-1\n"
                                       "chart\ttio_CAS_Pos\ttio_None\ttio_Coolant_temp\ttio_None\t"
                                       "tio_None\t173\tTRUE\n"));
    }

    // The entries 0, 1 and 3: two panels listed, and the copy holds them as 0 and 1 with the
    // options and unknown elements of the original.
    void writeRenumbersAndKeeps() {
        // Entries 0, 1 and 3 are written with no geometry except panel 0's left, so the listing
        // below shows which defaults fill the gaps.
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.ipa"));
        writeAll(in, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<scheme>"
                     "<options><name>&#xd2;&#xe5;&#xf1;&#xf2; &amp; Co</name></options>"
                     "<panels><0><type>4</type><left>1</left></0>"
                     "<1><type>74</type><typeview>1</typeview></1>"
                     "<3><type>9</type></3></panels>"
                     "<note>keep</note></scheme>");
        // The sub folder doesn't exist beforehand, and the command still succeeds, so the write
        // has to create it.
        const QString out = dir.filePath(QStringLiteral("sub/out.ipa"));
        const CliResult r = runCli({QStringLiteral("scheme"), in, QStringLiteral("--write"), out});
        QCOMPARE(r.exitCode, 0);
        // Trace for panel 0: type 4 lists as tio_Coolant_temp, the missing typeview as 0, left as
        // 1, and top, width and height as -1. With no chart element, every channel is tio_None and
        // the last two fields are "-".
        QCOMPARE(r.outLines(),
                 (QStringList{QStringLiteral("0\ttio_Coolant_temp\t0\t1\t-1\t-1\t-1"),
                              QStringLiteral("1\ttio_AT_TCS\t1\t-1\t-1\t-1\t-1"),
                              QStringLiteral("chart\ttio_None\ttio_None\ttio_None\ttio_None\t"
                                             "tio_None\t-\t-")}));
        // The copy uses CRLF line ends and two-space indents and always holds all six panel fields
        // in a fixed order. The options and the unknown note are kept byte for byte with their
        // entities, and a chart of five type-0 channels is added after the note.
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
            "<scheme>\r\n"
            "  <options>\r\n"
            "    <name>&#xd2;&#xe5;&#xf1;&#xf2; &amp; Co</name>\r\n"
            "  </options>\r\n"
            "  <panels>\r\n"
            "    <0>\r\n      <type>4</type>\r\n      <typeview>0</typeview>\r\n"
            "      <left>1</left>\r\n      <top>-1</top>\r\n      <width>-1</width>\r\n"
            "      <height>-1</height>\r\n    </0>\r\n"
            "    <1>\r\n      <type>74</type>\r\n      <typeview>1</typeview>\r\n"
            "      <left>-1</left>\r\n      <top>-1</top>\r\n      <width>-1</width>\r\n"
            "      <height>-1</height>\r\n    </1>\r\n"
            "  </panels>\r\n"
            "  <note>keep</note>\r\n"
            "  <chart>\r\n"
            "    <channel1>\r\n      <type>0</type>\r\n    </channel1>\r\n"
            "    <channel2>\r\n      <type>0</type>\r\n    </channel2>\r\n"
            "    <channel3>\r\n      <type>0</type>\r\n    </channel3>\r\n"
            "    <channel4>\r\n      <type>0</type>\r\n    </channel4>\r\n"
            "    <channel5>\r\n      <type>0</type>\r\n    </channel5>\r\n"
            "  </chart>\r\n"
            "</scheme>\r\n";
        QCOMPARE(readAll(out), expected);
        // The copy lists the same, and writing it again changes no byte.
        const QString again = dir.filePath(QStringLiteral("again.ipa"));
        // Writing the copy again has to give the same listing and the same bytes, so the output is
        // a fixed point.
        const CliResult r2 =
            runCli({QStringLiteral("scheme"), out, QStringLiteral("--write"), again});
        QCOMPARE(r2.exitCode, 0);
        QCOMPARE(r2.out, r.out);
        QCOMPARE(readAll(again), expected);
    }

    void refusesWhatIsNoScheme_data() {
        QTest::addColumn<QByteArray>("content"); // empty name: no file at all
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("Файл схемы не найден");
        QTest::newRow("text") << QByteArray("hello") << QStringLiteral("как XML");
        QTest::newRow("truncated")
            << QByteArray("<scheme><panels><0><type>1</ty") << QStringLiteral("файл оборван");
    }
    void refusesWhatIsNoScheme() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("bad.ipa"));
        // Empty content means the file is never created, which gives the "missing" row.
        if (!content.isEmpty()) writeAll(in, content);
        const QString out = dir.filePath(QStringLiteral("out.ipa"));
        const CliResult r = runCli({QStringLiteral("scheme"), in, QStringLiteral("--write"), out});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        // A refused input must leave no output file behind.
        QVERIFY(!QFile::exists(out));
    }

    void writeFailureIsReported() {
        QTemporaryDir dir;
        // A regular file stands where the output's folder would have to be, so the folder can't be
        // made and the write fails.
        const QString blocker = dir.filePath(QStringLiteral("file"));
        writeAll(blocker, "x");
        const CliResult r = runCli({QStringLiteral("scheme"), kFixture, QStringLiteral("--write"),
                                    blocker + QStringLiteral("/x.ipa")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(QStringLiteral("Не удалось")));
    }

    void usage() {
        const CliResult r = runCli({QStringLiteral("scheme")});
        // Giving no scheme file is a usage error, exit 64.
        QCOMPARE(r.exitCode, 64);
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstCliScheme)
#include "tst_cli_scheme.moc"
