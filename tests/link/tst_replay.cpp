// The engine's replay of a saved data log: a log recorded from the demo car gives the frame
// consumers (the chart feed, the board's values) what the live stream gave them; pacing follows
// the log's timer on the session's clock; scrubbing lands on the row of that time; a log that
// cannot be read changes nothing, and a replay keeps the port closed.

#include "datalog/core/logrecorder.h"
#include "datalog/core/logreplay.h"
#include "link/ecuport.h"
#include "link/engine.h"
#include "link/engine_testaccess.h"
#include "link/replaysource.h"
#include "protocol/feeds.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"
#include "storage/cp1251.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The parameters the log records and the board snapshots. Recording selects them at stream start
// and writes them as columns; BoardValues reads them after each frame; the replay test compares
// the two snapshots kind by kind.
const std::vector<TTypeIOPanel> kKinds{
    tio_CAS_Pos,           tio_Coolant_temp,    tio_Battery_Voltage, tio_Vehicle_speed,
    tio_Injection_Time_LH, tio_Ignition_Timing, tio_0x1E_0,          tio_calc_FuelHour};

// One parameter as the board sees it after a frame. The defaulted == compares all four fields,
// RealValue as an exact double, so a replay must rebuild each value exactly.
struct Value {
    int32_t i;
    double r;
    bool b;
    QString text;
    bool operator==(const Value&) const = default;
};

// What the board reads after a frame: the values of its parameters.
class BoardValues final : public IFrameConsumer {
  public:
    // Registers itself in the board slot on construction and removes itself on destruction through
    // the stored engine reference. An instance must therefore be destroyed before its engine;
    // declared after it in the tests, it is.
    BoardValues(KametEngine& e, std::vector<TTypeIOPanel> kinds)
        : m_e(e), m_kinds(std::move(kinds)) {
        e.addFrameConsumer(FrameSlot::Board, this);
    }
    ~BoardValues() override { m_e.removeFrameConsumer(this); }
    // Appends one row per frame, with one Value per kind in the order given to the constructor,
    // read from the session's catalogue at that moment.
    void AfterFrame(uint32_t) override {
        std::vector<Value> row;
        for (TTypeIOPanel k : m_kinds) {
            const TECUItem* it = testSession(m_e).ecu.Item(k);
            row.push_back({it->IntValue, it->RealValue, it->BitValue, it->ValueText});
        }
        rows.push_back(std::move(row));
    }
    std::vector<std::vector<Value>> rows;

  private:
    KametEngine& m_e;
    std::vector<TTypeIOPanel> m_kinds;
};

// The chart's side of the real chart feed: the points it is given.
class ChartPoints final : public IChartSink {
  public:
    // Stands in for the chart: always visible and shown, never tracking, with channels bound in
    // the given order. An index past the list gives tio_None, whose item ChannelItem then looks
    // up.
    ChartPoints(KametEngine& e, std::vector<TTypeIOPanel> channels)
        : m_e(e), m_channels(std::move(channels)) {}
    bool ChartVisible() const override { return true; }
    int BoundChannels() const override { return int(m_channels.size()); }
    TTypeIOPanel ChannelKind(int ch) const override {
        return ch < int(m_channels.size()) ? m_channels[size_t(ch)] : tio_None;
    }
    const TECUItem* ChannelItem(int ch) const override {
        return testSession(m_e).ecu.Item(ChannelKind(ch));
    }
    // Every point is kept and dropping old points does nothing, so points holds the whole run
    // unless a plot reset clears it.
    void ChannelAddPoint(int ch, double x, double y) override { points.push_back({ch, x, y}); }
    void ChannelDropOldest(int, int) override {}
    void ChartEndUpdate() override {}
    // A reset is counted and empties the points, so after a seek only what the replay fed since
    // then remains.
    void ActPlotReset() override {
        ++resets;
        points.clear();
    }
    bool ChartTabShown() const override { return true; }
    bool PlotTracking() const override { return false; }
    struct Point {
        int ch;
        double x, y;
        bool operator==(const Point&) const = default;
    };
    std::vector<Point> points;
    int resets = 0;

  private:
    KametEngine& m_e;
    std::vector<TTypeIOPanel> m_channels;
};

// Selects the recorded parameters at the stream's start and records a row for every frame.
class Recording final : public IStreamConsumers, public IFrameConsumer {
  public:
    // Hooks into the session as its stream consumer and into the data-log frame slot. It then
    // prepares the recorder's columns for kKinds at the path and starts its clock; the destructor
    // undoes both hooks.
    Recording(KametEngine& e, const QString& path) : m_e(e), rec(testSession(e)) {
        testSession(e).seams.stream = this;
        e.addFrameConsumer(FrameSlot::DataLog, this);
        rec.prepareColumns(kKinds, path);
        rec.startClock();
    }
    ~Recording() override {
        m_e.removeFrameConsumer(this);
        testSession(m_e).seams.stream = nullptr;
    }
    // A kind that belongs to a group is selected through its group, otherwise through its own
    // item.
    void MarkNeeds() override {
        TECU& ecu = testSession(m_e).ecu;
        for (TTypeIOPanel k : kKinds) {
            TECUItem* group = ecu.GroupOf(k);
            ecu.SetSelected(group ? group : ecu.Item(k), true);
        }
    }
    // The other stream hooks do nothing, so no limit is enforced and no warning is shown.
    void PrepareLog() override {}
    void EnforceRegisterLimit() override {}
    void ShowLimitWarning(const QString&, const QString&) override {}
    // One log row per frame, so the saved log has as many rows as the board has snapshots.
    void AfterFrame(uint32_t) override { rec.appendRow(); }

  private:
    KametEngine& m_e;

  public:
    kamet::LogRecorder rec;
};

// Writes the text encoded as CP1251. On failure QVERIFY returns from this void function only, so
// the calling test carries on.
void writeLog(const QString& path, const QString& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kamet::toCp1251(text));
}

// Rows at 0, 1, 2 and 5 s; the speed tells them apart.
const int kPacedSpeed[] = {0, 10, 20, 50};
// The rpm column of kPaced by row; scrubbing compares it with the CAS position item.
const int kPacedRpm[] = {800, 1500, 2500, 3000};
// A header and four rows whose timer reads 0, 1000, 2000 and 5000 ms. The 3 s gap before the last
// row lets the tests tell a time still on row 2 from one on row 3.
const QString kPaced = QStringLiteral("Таймер;Тахометр;Скорость\r\n"
                                      "00:00:00:000;800;0\r\n"
                                      "00:00:01:000;1500;10\r\n"
                                      "00:00:02:000;2500;20\r\n"
                                      "00:00:05:000;3000;50\r\n");

// Counts the frames fed into the data-log slot; the pacing, pause and scrub tests read frames as
// the number of rows fed.
class FrameCount final : public IFrameConsumer {
  public:
    explicit FrameCount(KametEngine& e) : m_e(e) { e.addFrameConsumer(FrameSlot::DataLog, this); }
    ~FrameCount() override { m_e.removeFrameConsumer(this); }
    void AfterFrame(uint32_t) override { ++frames; }
    void AfterPass(uint32_t) override { ++passes; }
    int frames = 0;
    int passes = 0;

  private:
    KametEngine& m_e;
};

} // namespace

// Each slot builds its own engine. Engines on a ManualTick move time only through clock.advance,
// so pacing is checked in exact milliseconds, while the demo-port parts wait in real time.
class TestReplay : public QObject {
    Q_OBJECT
  private slots:
    // A live run with the demo adapter records a log while taking board and chart snapshots. The
    // block scope destroys the live engine and its consumers before the replay engine opens the
    // saved file.
    void replayFeedsWhatTheStreamFed() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trip.csv"));
        const std::vector<TTypeIOPanel> chart{tio_CAS_Pos, tio_Battery_Voltage, tio_Coolant_temp,
                                              tio_Injection_Time_LH};
        std::vector<std::vector<Value>> liveBoard;
        std::vector<ChartPoints::Point> livePoints;
        {
            KametEngine live;
            KametSession& s = testSession(live);
            Recording recording(live, path);
            BoardValues board(live, kKinds);
            ChartPoints sink(live, chart);
            ChartFeed feed(s.frames, sink);
            live.openPort(QStringLiteral("DEMO"));
            QTRY_VERIFY_WITH_TIMEOUT(s.ecu.State == sst_Ready, 10000);
            QVERIFY(BuildFrameLayout(s));
            QVERIFY(live.startStream(1000));
            // Waits for 80 board rows, enough frames for the driving values to change.
            QTRY_VERIFY_WITH_TIMEOUT(board.rows.size() >= 80, 10000);
            live.stopStream();
            live.shutdown();
            QString error;
            QVERIFY2(recording.rec.save(kamet::LogSeparators{}, &error), qPrintable(error));
            liveBoard = board.rows;
            livePoints = sink.points;
        }

        ManualTick clock;
        KametEngine e(&clock);
        BoardValues board(e, kKinds);
        ChartPoints sink(e, chart);
        ChartFeed feed(testSession(e).frames, sink);
        QString error;
        QVERIFY2(e.openReplay(path, &error), qPrintable(error));
        // One log row per live frame, because Recording appends a row on each frame.
        QCOMPARE(e.replay()->rowCount(), int(liveBoard.size()));
        // At speed 0 the replay runs to its end by stepping alone; the manual clock is never
        // advanced.
        e.replay()->setSpeed(0);
        e.replay()->play();
        // The guard caps the loop at 10000 steps, so a replay that never finishes fails the check
        // below instead of hanging.
        for (int guard = 0; e.replay()->playing() && guard < 10000; ++guard)
            e.replay()->step();
        QVERIFY(!e.replay()->playing());
        QCOMPARE(board.rows.size(), liveBoard.size());
        // Every kind of every row must match exactly; the failure message names the row, the
        // parameter caption and both texts.
        for (size_t r = 0; r < liveBoard.size(); ++r)
            for (size_t k = 0; k < kKinds.size(); ++k)
                if (!(board.rows[r][k] == liveBoard[r][k]))
                    QFAIL(qPrintable(QStringLiteral("row %1, %2: live %3, replay %4")
                                         .arg(r)
                                         .arg(GetCaption(kKinds[k]), liveBoard[r][k].text,
                                              board.rows[r][k].text)));
        // The same points, each at the time the log's timer gave its row (the live chart took
        // the frame's pass time; the two clocks are read a moment apart).
        QCOMPARE(sink.points.size(), livePoints.size());
        for (size_t i = 0; i < livePoints.size(); ++i) {
            QCOMPARE(sink.points[i].ch, livePoints[i].ch);
            QCOMPARE(sink.points[i].y, livePoints[i].y);
            // Channel and value must be identical; the time may differ by under 0.05 s.
            QVERIFY2(std::abs(sink.points[i].x - livePoints[i].x) < 0.05,
                     qPrintable(QStringLiteral("point %1: live %2 s, replay %3 s")
                                    .arg(i)
                                    .arg(livePoints[i].x)
                                    .arg(sink.points[i].x)));
        }
        // The trace must span time, so the loop above cannot pass on a chart whose points all sit
        // at one instant.
        QVERIFY(livePoints.back().x > livePoints.front().x);
        // The drive moved: the values did not stay the same all along.
        QVERIFY(std::any_of(liveBoard.begin(), liveBoard.end(), [&](const std::vector<Value>& row) {
            return row != liveBoard.front();
        }));
        // The replay engine never opened a port.
        QVERIFY(!testPort(e).IsOpen());
    }

    // Each advance is added to the manual clock before a step, and the first step is play(); fed
    // is the frame count expected after each step. At speed 2 the clock totals 0, 499, 500, 1000
    // and 2500 ms, which are log times 0, 998, 1000, 2000 and 5000 ms, so 1, 1, 2, 3 and 4 rows
    // are fed.
    void pacingFollowsTheTimer_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QList<int>>("advances"); // ms of the clock between steps
        QTest::addColumn<QList<int>>("fed");      // rows fed after each step
        QTest::newRow("recorded pace")
            << 1.0 << QList<int>{0, 999, 1, 1000, 2999, 1} << QList<int>{1, 1, 2, 3, 3, 4};
        QTest::newRow("twice as fast")
            << 2.0 << QList<int>{0, 499, 1, 500, 1500} << QList<int>{1, 1, 2, 3, 4};
        QTest::newRow("half the pace")
            << 0.5 << QList<int>{0, 1999, 1, 2000} << QList<int>{1, 1, 2, 3};
        // At ten times, 500 ms of clock is 5000 ms of log. The last step feeds both the 2000 and
        // the 5000 ms rows, so the count goes from 2 to 4.
        QTest::newRow("ten times") << 10.0 << QList<int>{0, 99, 1, 400} << QList<int>{1, 1, 2, 4};
    }
    void pacingFollowsTheTimer() {
        QFETCH(double, speed);
        QFETCH(QList<int>, advances);
        QFETCH(QList<int>, fed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paced.csv"));
        writeLog(path, kPaced);
        ManualTick clock;
        KametEngine e(&clock);
        FrameCount count(e);
        QVERIFY(e.openReplay(path));
        ReplaySource& replay = *e.replay();
        QSignalSpy finished(&replay, &ReplaySource::finished);
        replay.setSpeed(speed);
        for (int i = 0; i < advances.size(); ++i) {
            clock.advance(uint32_t(advances[i]));
            if (i == 0)
                replay.play();
            else
                replay.step();
            QCOMPARE(count.frames, fed[i]);
        }
        // finished fires once, and only in the rows that reach the fourth log row. The speed in
        // the session is that of the last row fed.
        QCOMPARE(finished.size(), fed.last() == 4 ? 1 : 0);
        QCOMPARE(testSession(e).ecu.Item(tio_Vehicle_speed)->IntValue, kPacedSpeed[fed.last() - 1]);
    }

    // play() at clock 0 feeds row 0; at 500 ms the next row, due at 1000, is not fed yet. The 10 s
    // spent paused do not count, so the position stays at 500 and the 500 ms after play() reach
    // row 1.
    void pauseHoldsThePosition() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paced.csv"));
        writeLog(path, kPaced);
        ManualTick clock;
        KametEngine e(&clock);
        FrameCount count(e);
        QVERIFY(e.openReplay(path));
        ReplaySource& replay = *e.replay();
        replay.play();
        clock.advance(500);
        replay.step();
        replay.pause();
        clock.advance(10000); // paused: the time does not count
        replay.step();
        QCOMPARE(count.frames, 1);
        QCOMPARE(replay.position(), 500);
        replay.play();
        clock.advance(500);
        replay.step();
        QCOMPARE(count.frames, 2);
    }

    // The chart reads the log's own time, and a jump back starts its traces again there instead
    // of folding them over the later ones.
    void chartFollowsTheLogTime() {
        // At speed 0 the whole log plays without the clock moving. The chart's x values are the
        // log's times in seconds: 0, 1, 2 and 5.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paced.csv"));
        writeLog(path, kPaced);
        ManualTick clock;
        KametEngine e(&clock);
        ChartPoints sink(e, {tio_CAS_Pos});
        ChartFeed feed(testSession(e).frames, sink);
        QVERIFY(e.openReplay(path));
        e.replay()->setSpeed(0);
        e.replay()->play();
        for (int guard = 0; e.replay()->playing() && guard < 1000; ++guard)
            e.replay()->step();
        std::vector<double> times;
        for (const ChartPoints::Point& p : sink.points)
            times.push_back(p.x);
        QCOMPARE(times, (std::vector<double>{0.0, 1.0, 2.0, 5.0}));
        QCOMPARE(sink.resets, 0);
        // Seeking back to 1000 ms resets the plot once and feeds the row at 1 s as the only point.
        e.replay()->seek(1000);
        QCOMPARE(sink.resets, 1);
        QCOMPARE(sink.points.size(), size_t(1));
        QCOMPARE(sink.points.front().x, 1.0);
    }

    // A seek lands on the last row whose time is not after the target, so 4999 ms still shows the
    // 2000 ms row. Targets past the end stay on the last row, and targets before the start stay on
    // the first.
    void scrubbingLandsOnTheRow_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("row");
        QTest::newRow("start") << 0 << 0;
        QTest::newRow("just before the second") << 999 << 0;
        QTest::newRow("on the second") << 1000 << 1;
        QTest::newRow("in a long gap") << 4999 << 2;
        QTest::newRow("the last") << 5000 << 3;
        QTest::newRow("past the end") << 90000 << 3;
        QTest::newRow("before the start") << -40 << 0;
    }
    void scrubbingLandsOnTheRow() {
        QFETCH(int, ms);
        QFETCH(int, row);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paced.csv"));
        writeLog(path, kPaced);
        ManualTick clock;
        KametEngine e(&clock);
        FrameCount count(e);
        QVERIFY(e.openReplay(path));
        // The first seek feeds row 2 as one frame. The second seek feeds one more even when it
        // lands on the same row, as 4999 does, so the count is 2 in every case.
        e.replay()->seek(3000); // from elsewhere first
        e.replay()->seek(ms);
        QCOMPARE(e.replay()->currentRow(), row);
        QCOMPARE(count.frames, 2);
        const TECU& ecu = testSession(e).ecu;
        QCOMPARE(ecu.Item(tio_CAS_Pos)->IntValue, kPacedRpm[row]);
        QCOMPARE(ecu.Item(tio_Vehicle_speed)->ValueText, QString::number(kPacedSpeed[row]));
        // The position is the target clamped to the log's span, 0 to 5000 ms.
        QCOMPARE(e.replay()->position(), std::clamp<int64_t>(ms, 0, 5000));
    }

    // The board refreshes at most every 200 ms: a jump right after a refresh must still reach it
    // while the replay stands paused and no further rows come.
    void aJumpWhilePausedReachesTheBoard() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paced.csv"));
        writeLog(path, kPaced);
        ManualTick clock;
        KametEngine e(&clock);
        // A board stub that records the rpm at each full refresh.
        struct Board final : IBoardSink {
            const TECU* ecu = nullptr;
            std::vector<int> shown; // the engine speed at each refresh
            bool SchemeLoading() const override { return false; }
            bool BoardActive() const override { return true; }
            bool BoardSuspended() const override { return false; }
            void BoardUpdateAll() override { shown.push_back(ecu->Item(tio_CAS_Pos)->IntValue); }
            bool AutoMaxMinReset() const override { return false; }
            uint32_t MaxMinInterval() const override { return 15000; }
            void ActMaxMinReset() override {}
        } board;
        board.ecu = &testSession(e).ecu;
        BoardFeed feed(testSession(e).frames, board);
        QVERIFY(e.openReplay(path));
        // The first seek refreshes the board at once with row 1's rpm.
        e.replay()->seek(1000);
        QCOMPARE(board.shown, std::vector<int>{1500});
        clock.advance(50);
        e.replay()->seek(5000); // too soon for a refresh
        QCOMPARE(board.shown, std::vector<int>{1500});
        // Once the clock moves SettleMs further, the held-back refresh shows row 3's rpm; QTRY
        // serves the event loop until it arrives.
        clock.advance(ReplaySource::SettleMs);
        QTRY_COMPARE(board.shown, (std::vector<int>{1500, 3000}));
    }

    void timerWrapsPastMidnight() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("night.csv"));
        writeLog(path, QStringLiteral("Таймер;Тахометр\r\n"
                                      "23:59:59:000;800\r\n"
                                      "23:59:58:990;810\r\n" // dated back: stays in place
                                      "00:00:01:000;820\r\n"));
        kamet::ReplayLog log;
        QString error;
        QVERIFY2(kamet::ReadReplayLog(path, log, ProfileDefault, &error), qPrintable(error));
        // A row dated earlier than the one before keeps the previous time. A jump from late
        // evening to just after midnight adds a day: 00:00:01:000 becomes 86,400,000 + 1,000 =
        // 86,401,000 ms, which matches the 24:00:01 duration.
        const std::vector<int64_t> want{86'399'000, 86'399'000, 86'401'000};
        QVERIFY(log.times == want);
        QCOMPARE(kamet::FormatReplayTime(log.duration()), QStringLiteral("24:00:01"));
    }

    void aDamagedLogChangesNothing() {
        QTemporaryDir dir;
        const QString bad = dir.filePath(QStringLiteral("bad.csv"));
        writeLog(bad, QStringLiteral("Таймер;Тахометр\r\n00:00:00:000;много\r\n"));
        const QString good = dir.filePath(QStringLiteral("good.csv"));
        writeLog(good, kPaced);

        KametEngine e;
        KametSession& s = testSession(e);
        QSignalSpy opened(&e, &KametEngine::replayOpened);
        QSignalSpy closed(&e, &KametEngine::replayClosed);
        QSignalSpy linkClosed(&e, &KametEngine::linkClosed);
        e.openPort(QStringLiteral("DEMO"));
        QTRY_VERIFY_WITH_TIMEOUT(s.ecu.State == sst_Ready, 10000);
        // The number of supported items after identification, kept to show that the failed open
        // leaves the catalogue as it was.
        const int supported = int(std::count_if(s.ecu.Items.begin(), s.ecu.Items.end(),
                                                [](const auto& it) { return it->Supported; }));

        QString error;
        // The rpm column holds no number, so the open fails with an error naming that column. The
        // live connection, the state, the supported items and the signals are left untouched.
        QVERIFY(!e.openReplay(bad, &error));
        QVERIFY2(error.contains(QStringLiteral("Тахометр")), qPrintable(error));
        QVERIFY(!e.replaying());
        QVERIFY(testPort(e).IsOpen());
        QCOMPARE(s.ecu.State, uint8_t(sst_Ready));
        QCOMPARE(int(std::count_if(s.ecu.Items.begin(), s.ecu.Items.end(),
                                   [](const auto& it) { return it->Supported; })),
                 supported);
        QCOMPARE(opened.size(), 0);
        QCOMPARE(linkClosed.size(), 0);

        // A good log closes the port; nothing can be started while it replays.
        QVERIFY2(e.openReplay(good, &error), qPrintable(error));
        // A good log emits one replayOpened, closes the port with one linkClosed and refuses
        // startStream; CAS position stays supported.
        QCOMPARE(opened.size(), 1);
        QVERIFY(!testPort(e).IsOpen());
        QCOMPARE(linkClosed.size(), 1);
        QVERIFY(!e.startStream(1000));
        QVERIFY(s.ecu.Item(tio_CAS_Pos)->Supported);

        // Leaving it: the catalogue is clean for the next connection, which works as before.
        e.replay()->seek(2000);
        // Closing after a seek emits replayClosed and clears the values the replay wrote, so CAS
        // position reads 0 and its text "0".
        e.closeReplay();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!e.replaying());
        QCOMPARE(s.ecu.Item(tio_CAS_Pos)->IntValue, 0);
        QCOMPARE(s.ecu.Item(tio_CAS_Pos)->ValueText, QStringLiteral("0"));
        e.openPort(QStringLiteral("DEMO"));
        QTRY_VERIFY_WITH_TIMEOUT(s.ecu.State == sst_Ready, 10000);
        e.shutdown();
    }

    // Opening a port while a replay plays ends the replay before openPort returns, with one
    // replayClosed, and identification then reaches Ready as usual.
    void openingAPortEndsTheReplay() {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.csv"));
        writeLog(good, kPaced);
        KametEngine e;
        QSignalSpy closed(&e, &KametEngine::replayClosed);
        QVERIFY(e.openReplay(good));
        e.replay()->play();
        e.openPort(QStringLiteral("DEMO"));
        QCOMPARE(closed.size(), 1);
        QVERIFY(!e.replaying());
        QTRY_VERIFY_WITH_TIMEOUT(testSession(e).ecu.State == sst_Ready, 10000);
        e.shutdown();
    }
};

QTEST_MAIN(TestReplay)
#include "tst_replay.moc"
