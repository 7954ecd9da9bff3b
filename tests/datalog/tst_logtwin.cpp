// The log window and kamet-cli's log record the same stream into the same rows: both are paced by
// the one log feed, so a change to the cadence cannot reach one of them only.

#include "app/cli/clilog.h"
#include "datalog/logwindow.h"
#include "protocol/fakes.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace kamet;

namespace {

QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList rowsOf(const LogTable& t) {
    QStringList rows;
    for (int r = 0; r < t.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t.columnCount(); ++c)
            cells << t.displayText(r, c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// One session streaming to both: the window as the main window drives it, kamet-cli's log as its
// stream command does.
struct Twin {
    QTemporaryDir dir;
    ManualTick clock{10000};
    KametSession s{&clock};
    QMap<QString, QString> rows;
    std::unique_ptr<Tf_log> window;
    std::unique_ptr<CliLog> cli;
    LiveStream live;
    int sent = 0;

    explicit Twin(int interval) {
        rows = {{"dxi_log_enabled", "True"},
                {"dxi_log_interval", QString::number(interval)},
                {"dxInspectorSeparatorCol", ";"},
                {"dxInspectorSeparatorDecimal", ","}};
        LogWindowHost h;
        h.isLogEnabled = [] { return true; };
        h.logDir = [this] { return dir.path() + QLatin1Char('/'); };
        h.logName = [] { return QStringLiteral("window.csv"); };
        h.rowText = [this](const QString& r) { return rows.value(r); };
        h.logFieldKinds = [this] {
            std::vector<int> v{0};
            for (TTypeIOPanel k : LogFieldOrder(s.ecu.Profile))
                v.push_back(k);
            return v;
        };
        window = std::make_unique<Tf_log>(s, std::move(h));
        CliLogOptions o;
        o.file = dir.filePath(QStringLiteral("cli.csv"));
        o.interval = interval;
        cli = std::make_unique<CliLog>(s, o);
        for (TTypeIOPanel k : kinds()) {
            s.ecu.SetSupported(s.ecu.Item(k), true);
            s.ecu.Item(k)->LogChosen = true;
        }
    }
    // In the log-field tree's order, which is the window's column order.
    static std::vector<TTypeIOPanel> kinds() { return {tio_CAS_Pos, tio_Coolant_temp}; }
    void start() {
        window->PrepareLog();
        window->StartLogClock();
        cli->start(kinds());
        streamLayout(s, {0x00, 0x01, 0x08});
    }
    // count frames arrive together, then the line is quiet for gap ms. The values change a
    // little from frame to frame, as an engine's do (a leap would be refused as line noise).
    void burst(int count, int gap) {
        QList<QList<int>> frames;
        for (int i = 0; i < count; ++i, ++sent)
            frames.append({0x00, 0x20 + qAbs(sent % 40 - 20), 0x50 + (sent / 10) % 3});
        s.ring.append(live(frames));
        clock.advance(uint32_t(gap));
    }
};

} // namespace

class TstLogTwin : public QObject {
    Q_OBJECT
  private slots:
    void sameRowsFromSameFrames_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("bursts"); // frames per arrival, cycled
        QTest::addColumn<QList<int>>("gaps");   // ms after each arrival, cycled
        QTest::addColumn<int>("arrivals");
        QTest::addColumn<int>("rows");
        QTest::newRow("100 ms: every frame") << 100 << QList<int>{1} << QList<int>{25} << 30 << 30;
        QTest::newRow("1000 ms, steady 25 ms frames")
            << 1000 << QList<int>{1} << QList<int>{25} << 120 << 3;
        QTest::newRow("250 ms, uneven gaps")
            << 250 << QList<int>{1} << QList<int>{10, 230, 5, 400, 90, 1100, 3} << 40 << 12;
        QTest::newRow("1000 ms, frames in bursts (rows dated back over the backlog)")
            << 1000 << QList<int>{3, 1, 4, 1, 2} << QList<int>{700, 350} << 30 << 15;
        QTest::newRow("101 ms, just above every frame")
            << 101 << QList<int>{1, 2} << QList<int>{60, 41} << 30 << 15;
    }
    void sameRowsFromSameFrames() {
        QFETCH(int, interval);
        QFETCH(QList<int>, bursts);
        QFETCH(QList<int>, gaps);
        QFETCH(int, arrivals);
        QFETCH(int, rows);
        Twin t(interval);
        t.start();
        for (int i = 0; i < arrivals; ++i)
            t.burst(bursts[i % bursts.size()], gaps[i % gaps.size()]);

        const QStringList windowRows = rowsOf(t.window->recorder().table());
        QCOMPARE(t.s.frames.DiscardedFrames, uint64_t(0));
        QCOMPARE(windowRows.size(), rows);
        QCOMPARE(t.window->recorder().table().columnDefinition(),
                 QStringLiteral("Таймер:$12;Тахометр:%;Вода t:%"));

        // Written as each writes it when the run ends: the files are the same byte for byte.
        t.window->FinishLog();
        QTextStream err(stderr);
        QVERIFY(t.cli->finish(err));
        QCOMPARE(t.cli->rows(), rows);
        const QByteArray windowFile = readAll(t.dir.filePath(QStringLiteral("window.csv")));
        const QByteArray cliFile = readAll(t.dir.filePath(QStringLiteral("cli.csv")));
        QCOMPARE(windowFile.count("\r\n"), rows + 1);
        QCOMPARE(cliFile, windowFile);
    }
};

QTEST_MAIN(TstLogTwin)
#include "tst_logtwin.moc"
