// kamet-cli power-balance against kamet-sim: a four-cylinder run stops after four rows, and the
// differences rank the cylinders as the simulated engine weakens them.

#include "clirun.h"

#include <algorithm>

class TestCliBalance : public QObject {
    Q_OBJECT
  private slots:
    void fourCylinders() {
        SimProcess sim({"--table", "alt"});
        QVERIFY(sim.ready());
        const CliResult r =
            runCli({"--port", sim.link(), "power-balance", "--cylinders", "4"}, 100000);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("№\tШаг 1\tШаг 2\tРазница"));
        std::vector<std::pair<int, int>> diffs; // difference, cylinder
        for (int i = 1; i <= 4; ++i) {
            const QStringList cells = lines[i].split('\t');
            QCOMPARE(cells.size(), 4);
            QCOMPARE(cells[0], QString::number(i));
            QCOMPARE(cells[3].toInt(), cells[1].toInt() - cells[2].toInt());
            diffs.push_back({cells[3].toInt(), i});
        }
        // The simulated engine loses 125, 85, 165 and 60 rpm on cylinders 1 to 4.
        std::sort(diffs.begin(), diffs.end());
        QCOMPARE(diffs[0].second, 4);
        QCOMPARE(diffs[1].second, 2);
        QCOMPARE(diffs[2].second, 1);
        QCOMPARE(diffs[3].second, 3);
    }
};

QTEST_GUILESS_MAIN(TestCliBalance)
#include "tst_cli_balance.moc"
