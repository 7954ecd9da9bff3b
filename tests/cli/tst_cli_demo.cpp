// kamet-cli on the built-in demo adapter: no other process needed.

#include "clirun.h"

// Each slot runs kamet-cli once per data row against the built-in demo port and checks the printed
// output for the chosen profile.
class TestCliDemo : public QObject {
    Q_OBJECT
  private slots:
    // Each row pairs a profile with the expected start of the line that directly follows the
    // identity block; the "at" row fixes only the label, so any number after it passes.
    void identify_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("number");
        QTest::newRow("default") << "default"
                                 << "\tНомер: 23710-";
        QTest::newRow("ka24e") << "ka24e"
                               << "\tНомер: 23710-";
        QTest::newRow("at") << "at"
                            << "\tНомер: ";
    }
    void identify() {
        QFETCH(QString, profile);
        QFETCH(QString, number);
        const CliResult r = runCli({"--port", "demo", "--profile", profile, "identify"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(endsReady(r), qPrintable(r.out));
        const QStringList lines = r.outLines();
        // The identity block as the status log holds it: style characters gone, tabs kept.
        const QStringList block = {
            "Порт", "\tdemo", "Kamet", "\tСерийный номер: KM200417", "\tПрошивка: 60", "ECU"};
        // The block is found by its first line instead of a fixed index, so extra lines printed
        // before "Порт" do not shift the comparison; a block cut short makes mid() return fewer
        // lines and the compare fail.
        const qsizetype at = lines.indexOf(QStringLiteral("Порт"));
        QVERIFY(at >= 0);
        QCOMPARE(lines.mid(at, block.size()), block);
        QVERIFY(lines.at(at + block.size()).startsWith(number));
    }

    void list_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("someLine");
        QTest::addColumn<QStringList>("withUnits");
        QTest::newRow("default") << "default"
                                 << "Список параметров:"
                                 << "\t\tRH-BANK"
                                 << QStringList{"\tТахометр, об/мин", "\tВода t, °C",
                                                "\tСкорость, км/ч",   "\tИнжектор, мс",
                                                "\tУгол ОЗ, °",       "\tБатарея, В"};
        QTest::newRow("ka24e") << "ka24e"
                               << "Список параметров (КА24Е):"
                               << "\t\tLH-BANK" << QStringList{"\tЛямбда-зонд, мВ"};
        QTest::newRow("at") << "at"
                            << "Список параметров (A/T):"
                            << "\tGEAR"
                            << QStringList{"\tENGINE SPEED, об/мин", "\tVEHICLE SPEED, км/ч",
                                           "\tTCC S/V DUTY %, %"};
    }
    void list() {
        QFETCH(QString, profile);
        QFETCH(QString, head);
        QFETCH(QString, someLine);
        QFETCH(QStringList, withUnits);
        // The port is given as "DEMO" here and as "demo" in identify(), so both spellings must
        // reach the demo adapter.
        const CliResult r = runCli({"--port", "DEMO", "--profile", profile, "list"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        QVERIFY2(lines.contains(head), qPrintable(r.out));
        QVERIFY(lines.contains(someLine));
        for (const QString& line : withUnits)
            QVERIFY2(lines.contains(line), qPrintable(line));
        // Switches and bit groups are not measured: no unit after them.
        QVERIFY(!lines.filter(QStringLiteral("BANK,")).size());
        QCOMPARE(lines.first(), QStringLiteral("Порт"));
        // For KA24E the list is expected to name LH-BANK but not the RH-BANK line that the default
        // profile shows.
        if (profile == "ka24e") QVERIFY(!lines.contains(QStringLiteral("\t\tRH-BANK")));
    }
};

QTEST_GUILESS_MAIN(TestCliDemo)
#include "tst_cli_demo.moc"
