// The frame processor: finding frames in the ring, decoding them, and the pacing of the chart,
// board, data log and active-test consumers.
#include "fakes.h"

#include <QTest>
#include <stdexcept>

class TstFrames : public QObject {
    Q_OBJECT
  private slots:
    void init() { QLocale::setDefault(QLocale::c()); }
    void strayBytesBeforeFrame();
    void incompleteFrameWaits();
    void trailingSyncStaysUnread();
    void lastFrameTakenWhenLineFallsQuiet();
    void damagedFrameIsCountedNotDecoded_data();
    void damagedFrameIsCountedNotDecoded();
    void syncValueInsideData();
    void mixedFaultFrameRefused_data();
    void mixedFaultFrameRefused();
    void realChangeCostsOneFrameAtMost();
    void cleanRampLosesNoFrame();
    void atSkipsPositions19And20();
    void busyHoldsFramesBack();
    void logCadence_data();
    void logCadence();
    void chartFeed();
    void chartTrimAndReset();
    void chartRepaint_data();
    void chartRepaint();
    void boardPacing_data();
    void boardPacing();
    void activeTest();
    void callOrder();
    void busyStopsRestOfPass_data();
    void busyStopsRestOfPass();
    void throwingConsumerDoesNotStopOthers_data();
    void throwingConsumerDoesNotStopOthers();
    void removedDuringPassIsNotCalled_data();
    void removedDuringPassIsNotCalled();
    void addedDuringPassWaitsForNextPass();
    void leavesWhenStreamEnds_data();
    void leavesWhenStreamEnds();
    void throwingConsumerDoesNotStopStream();
    void nestedPassIsNoop();
};

void TstFrames::strayBytesBeforeFrame() {
    KametSession s;
    streamLayout(s, {0x08, 0x0B, 0x0D});
    s.ring.append(bytes({0x00, 0xFF, 0x05, 0xFF, 0x03, 0x5A, 0x19, 0x05}) + nextStart());
    QCOMPARE(s.ecu.Item(tio_Coolant_temp)->IntValue, 0x5A - 50);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 50);
    QCOMPARE(s.ecu.Item(tio_Throttle_Pos_Sensor)->IntValue, 100);
    QCOMPARE(s.ring.count(), 1);
    QCOMPARE(s.frames.DiscardedFrames, 0u);
}

void TstFrames::incompleteFrameWaits() {
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x08, 0x0B, 0x0D});
    s.ring.append(bytes({0xFF, 0x03, 0x40, 0x10}));
    QCOMPARE(c.logRows, 0);
    QCOMPARE(s.ring.count(), 4); // nothing consumed yet
    s.ring.append(bytes({0x07}));
    // Complete, but not yet confirmed by the next frame's start.
    QCOMPARE(c.logRows, 0);
    QCOMPARE(s.ring.count(), 5);
    s.ring.append(nextStart());
    QCOMPARE(c.logRows, 1);
    QCOMPARE(s.ecu.Item(tio_Throttle_Pos_Sensor)->IntValue, 140);
}

void TstFrames::trailingSyncStaysUnread() {
    KametSession s;
    streamLayout(s, {0x08, 0x0B, 0x0D});
    s.ring.append(bytes({0xFF, 0x03, 0x10, 0x20, 0x30, 0xFF}));
    QCOMPARE(s.ring.count(), 1);
    QCOMPARE(s.ring.At(s.ring.readPos()), uint8_t(0xFF));
    QCOMPARE(s.ecu.Item(tio_Throttle_Pos_Sensor)->IntValue, 0x30 * 20);
}

void TstFrames::lastFrameTakenWhenLineFallsQuiet() {
    struct Timer : IReplyTimer {
        int arms = 0;
        void ArmReplyTimer() override { ++arms; }
    } timer;
    ManualTick clock(5000);
    KametSession s(&clock);
    s.seams.replyTimer = &timer;
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x0B});
    s.ring.append(frame({0x21}) + frame({0x22}));
    QCOMPARE(c.logRows, 1);
    QCOMPARE(timer.arms, 1); // the second frame waits, and the reply tick is asked for
    clock.advance(FrameProcessor::QuietMs - 1);
    s.frames.ConfirmByQuiet(); // bytes may still be on their way
    QCOMPARE(c.logRows, 1);
    QCOMPARE(timer.arms, 2);
    clock.advance(1);
    s.frames.ConfirmByQuiet();
    QCOMPARE(c.logRows, 2);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 0x22 * 2);
    QCOMPARE(s.ring.count(), 0);
    QCOMPARE(timer.arms, 2);
    // Not streaming any more: nothing is taken.
    s.ring.append(frame({0x23}));
    s.ecu.State = sst_Idle;
    clock.advance(100);
    s.frames.ConfirmByQuiet();
    QCOMPARE(c.logRows, 2);
}

void TstFrames::damagedFrameIsCountedNotDecoded_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("decoded");
    QTest::addColumn<int>("discarded");
    QTest::addColumn<int>("lastSpeed");
    // Three frames of {coolant, speed, throttle}; the middle one damaged on the line.
    const QByteArray a = frame({0x50, 0x10, 0x20}), c = frame({0x52, 0x12, 0x22});
    QTest::newRow("clean") << a + frame({0x51, 0x11, 0x21}) + c + nextStart() << 3 << 0 << 0x24;
    QTest::newRow("data byte lost")
        << a + bytes({0xFF, 0x03, 0x51, 0x11}) + c + nextStart() << 2 << 1 << 0x24;
    QTest::newRow("byte added") << a + bytes({0xFF, 0x03, 0x51, 0x11, 0x21, 0x33}) + c + nextStart()
                                << 2 << 1 << 0x24;
    // The third frame's header is gone with its start byte: it cannot be found at all.
    QTest::newRow("next start lost")
        << a + frame({0x51, 0x11, 0x21}) + c.mid(1) + nextStart() << 1 << 1 << 0x20;
}

void TstFrames::damagedFrameIsCountedNotDecoded() {
    QFETCH(QByteArray, wire);
    QFETCH(int, decoded);
    QFETCH(int, discarded);
    QFETCH(int, lastSpeed);
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x08, 0x0B, 0x0D});
    QList<int> speeds;
    c.onLogRow = [&] { speeds << s.ecu.Item(tio_Vehicle_speed)->IntValue; };
    s.ring.append(wire);
    QCOMPARE(c.logRows, decoded);
    QCOMPARE(s.frames.DiscardedFrames, uint64_t(discarded));
    // Whatever was decoded is a whole frame: speeds 0x10, 0x11 or 0x12 (x2), never a shifted byte.
    for (int v : speeds)
        QVERIFY2(v == 0x20 || v == 0x22 || v == 0x24, qPrintable(QString::number(v)));
    QCOMPARE(speeds.last(), lastSpeed);
}

// A byte gained and a byte lost in the same frame keep its length and the next frame's start, so
// the start byte cannot tell; the values can: a pair whose high byte is another register's, or a
// jump no engine makes between two frames 25 ms apart.
void TstFrames::mixedFaultFrameRefused_data() {
    QTest::addColumn<QByteArray>("damaged"); // the middle frame as it arrived
    QTest::addColumn<int>("rpm");            // of the last decoded frame
    // {rpm high, rpm low, speed, coolant}: 800 rpm, 32 km/h, 40 C.
    QTest::newRow("byte in front, last lost: 201600 rpm") << frame({0x3F, 0x00, 0x40, 0x10}) << 800;
    QTest::newRow("rpm low byte lost, byte at the end: speed 180 km/h")
        << frame({0x00, 0x10, 0x5A, 0x77}) << 800;
    QTest::newRow("speed lost, byte at the end: coolant 205 C")
        << frame({0x00, 0x40, 0x5A, 0xFF}) << 800;
    // A whole frame, but the next header's length byte is not this layout's: not taken.
    QTest::newRow("the next frame's length byte wrong")
        << frame({0x00, 0x40, 0x10, 0x5A}) + bytes({0xFF, 0x07}) << 800;
}

void TstFrames::mixedFaultFrameRefused() {
    QFETCH(QByteArray, damaged);
    QFETCH(int, rpm);
    ManualTick clock(5000);
    KametSession s(&clock);
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x00, 0x01, 0x0B, 0x08});
    QList<int> rpms;
    c.onLogRow = [&] { rpms << s.ecu.Item(tio_CAS_Pos)->IntValue; };
    const QByteArray good = frame({0x00, 0x40, 0x10, 0x5A});
    s.ring.append(good);
    clock.advance(25);
    s.ring.append(damaged);
    clock.advance(25);
    s.ring.append(good + nextStart());
    QCOMPARE(c.logRows, 2);
    QCOMPARE(s.frames.DiscardedFrames, 1u);
    QCOMPARE(rpms, QList<int>({rpm, rpm}));
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 32);
}

// A true change larger than the jump limit (a sensor plugged back in): the first frame that shows
// it is refused, the second agrees with it and is taken, and the new values are the reference.
void TstFrames::realChangeCostsOneFrameAtMost() {
    ManualTick clock(5000);
    KametSession s(&clock);
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x0B, 0x08});
    QList<int> speeds;
    c.onLogRow = [&] { speeds << s.ecu.Item(tio_Vehicle_speed)->IntValue; };
    for (int speed : {0x10, 0x10, 0x50, 0x50, 0x51, 0x51}) {
        s.ring.append(frame({speed, 0x5A}));
        clock.advance(25);
    }
    s.ring.append(nextStart());
    QCOMPARE(speeds, QList<int>({0x20, 0x20, 0xA0, 0xA2, 0xA2}));
    QCOMPARE(s.frames.DiscardedFrames, 1u);
}

// A clean line: an engine revving from idle to 6000 rpm in a second and a car accelerating hard,
// frames 25 ms apart: every frame decoded.
void TstFrames::cleanRampLosesNoFrame() {
    ManualTick clock(5000);
    KametSession s(&clock);
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x00, 0x01, 0x0B, 0x08, 0x0D});
    QByteArray wire;
    int frames = 0;
    for (int t = 0; t <= 2000; t += 25, ++frames) {
        const int rpm = std::min(6000, 800 + t * 6);
        const int raw = rpm * 2 / 25;
        const int speed = std::min(150, t / 20); // 0..300 km/h in steps of 2
        wire = frame({raw >> 8, raw & 0xFF, speed, 0x5A + t / 500, std::min(250, t / 4)});
        s.ring.append(wire);
        clock.advance(25);
    }
    s.ring.append(nextStart());
    QCOMPARE(c.logRows, frames);
    QCOMPARE(s.frames.DiscardedFrames, 0u);
    QCOMPARE(s.ecu.Item(tio_CAS_Pos)->IntValue, 6000);
}

void TstFrames::syncValueInsideData() {
    // 0xFF and the length value inside the data are data, not the start of the next frame.
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    // Registers whose every byte is a plausible value (battery, idle valve, exhaust gas).
    streamLayout(s, {0x0C, 0x17, 0x12});
    s.ring.append(frame({0xFF, 0x03, 0x01}) + frame({0x02, 0xFF, 0xFF}) + nextStart());
    QCOMPARE(c.logRows, 2);
    QCOMPARE(s.ecu.Item(tio_Battery_Voltage)->Raw1, uint8_t(0x02));
    QCOMPARE(s.ecu.Item(tio_AAC_Valve)->Raw1, uint8_t(0xFF));
    QCOMPARE(s.ecu.Item(tio_Exhaust_Gas_Temp)->IntValue, 255 * 20);
    QCOMPARE(s.ring.count(), 1);
}

void TstFrames::atSkipsPositions19And20() {
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    QList<int> layout;
    for (int r = 0; r < 18; ++r)
        layout << r;
    layout << 0 << 1; // would overwrite the speeds if they were decoded
    streamLayout(s, layout, ProfileAT);
    QList<int> data(20, 0x00);
    data[0] = 10;
    data[1] = 11;
    data[18] = 99;
    data[19] = 98;
    QList<int> data2 = data;
    data2[0] = 20;
    s.ring.append(frame(data) + frame(data2) + nextStart());
    QCOMPARE(c.logRows, 2);
    QCOMPARE(s.ecu.Item(tio_AT_S1S)->IntValue, 20);
    QCOMPARE(s.ecu.Item(tio_AT_S2S)->IntValue, 11);
    // The last frame's two extra bytes and the next start wait for the next search.
    QCOMPARE(s.ring.count(), 3);
}

void TstFrames::busyHoldsFramesBack() {
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    streamLayout(s, {0x0B});
    {
        BusyScope busy(s.proto);
        s.ring.append(frame({1}) + frame({2}) + frame({3}));
        QCOMPARE(c.logRows, 0);
        QCOMPARE(s.ring.count(), 9);
    }
    QCOMPARE(c.logRows, 0); // nothing runs until a byte arrives
    s.ring.append(nextStart());
    QCOMPARE(c.logRows, 3);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 6);
    QCOMPARE(s.ring.count(), 1);
}

void TstFrames::logCadence_data() {
    QTest::addColumn<uint>("startTick");
    QTest::addColumn<uint>("interval");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("rows");

    QTest::newRow("1000 ms, frames every 50 ms for 3 s") << 1000u << 1000u << 50 << 60 << 3;
    QTest::newRow("100 ms logs every frame") << 1000u << 100u << 50 << 60 << 60;
    QTest::newRow("0 ms logs every frame") << 1000u << 0u << 50 << 10 << 10;
    QTest::newRow("101 ms") << 1000u << 101u << 50 << 10 << 4;
    QTest::newRow("250 ms, frames every 100 ms") << 1000u << 250u << 100 << 10 << 4;
    QTest::newRow("tick above 2^31") << 0x90000000u << 1000u << 50 << 60 << 3;
    QTest::newRow("tick wraps during the run") << 0xFFFFFC00u << 1000u << 50 << 60 << 3;
}

void TstFrames::logCadence() {
    QFETCH(uint, startTick);
    QFETCH(uint, interval);
    QFETCH(int, gap);
    QFETCH(int, frames);
    QFETCH(int, rows);
    ManualTick clock(startTick);
    KametSession s(&clock);
    FakeConsumers c;
    c.attach(s);
    c.logOn = true;
    c.logInterval = interval;
    streamLayout(s, {0x0B});
    LiveStream live;
    for (int k = 0; k < frames; ++k) {
        s.ring.append(live({{k & 0x7F}}));
        clock.advance(uint32_t(gap));
    }
    QCOMPARE(c.logRows, rows);
    c.logOn = false;
    s.ring.append(live({{1}}));
    QCOMPARE(c.logRows, rows);
}

void TstFrames::chartFeed() {
    ManualTick clock(5000);
    KametSession s(&clock);
    FakeConsumers c;
    c.attach(s);
    c.chartVisible = true;
    c.bound = 2;
    c.kinds = {tio_Vehicle_speed, tio_None, tio_Battery_Voltage, tio_0x13_0, tio_None};
    c.items = {s.ecu.Item(tio_Vehicle_speed), s.ecu.Item(tio_CAS_Pos),
               s.ecu.Item(tio_Battery_Voltage), s.ecu.Item(tio_0x13_0), nullptr};
    streamLayout(s, {0x0B, 0x0C});
    LiveStream live;
    s.ring.append(live({{10, 150}}));
    clock.advance(1250);
    s.ring.append(live({{11, 150}}));
    QCOMPARE(int(c.points.size()), 4); // the empty binding and the bit item give no points
    // x is the stream's time in seconds from the run's first frame.
    QCOMPARE(c.points[0].channel, 0);
    QCOMPARE(c.points[0].x, 0.0);
    QCOMPARE(c.points[0].y, 20.0);
    QCOMPARE(c.points[1].channel, 2);
    QCOMPARE(c.points[1].x, 0.0);
    QCOMPARE(c.points[1].y, 12.0);
    QCOMPARE(c.points[2].x, 1.25);
    QCOMPARE(c.points[2].y, 22.0);
    QCOMPARE(c.chart->Sample(), 2u);
    // A replayed log puts its own zero: its rows are drawn at the log's times.
    c.chart->SetTimeOrigin(clock.now() - 83000);
    clock.advance(500);
    s.ring.append(live({{11, 150}}));
    QCOMPARE(c.points.back().x, 83.5);
    c.points.pop_back();
    c.points.pop_back();

    c.chartVisible = false;
    s.ring.append(live({{12, 150}}));
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 24); // decoded, but not charted
    QCOMPARE(int(c.points.size()), 4);
    QCOMPARE(c.chart->Sample(), 3u);
    c.chartVisible = true;
    c.bound = 0;
    s.ring.append(live({{13, 150}}));
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 26);
    QCOMPARE(int(c.points.size()), 4);
}

void TstFrames::chartTrimAndReset() {
    KametSession s;
    FakeConsumers c;
    c.attach(s);
    c.chartVisible = true;
    c.bound = 2;
    c.kinds = {tio_None, tio_Vehicle_speed, tio_None, tio_None, tio_Coolant_temp};
    c.items = {nullptr, s.ecu.Item(tio_Vehicle_speed), nullptr, nullptr,
               s.ecu.Item(tio_Coolant_temp)};
    c.chart->RequestReset();
    streamLayout(s, {0x0B});
    LiveStream live;
    s.ring.append(live({{1}}));
    QCOMPARE(c.plotResets, 1);
    QVERIFY(!c.chart->ResetRequested());
    for (int k = 0; k < 899; ++k)
        s.ring.append(live({{k % 6}})); // speeds a car can go through
    QVERIFY(c.drops.empty());
    QCOMPARE(c.chart->PointsSinceTrim(), 900);
    s.ring.append(live({{5}}));
    QCOMPARE(int(c.drops.size()), 2);
    QCOMPARE(c.drops[0], std::make_pair(1, 250));
    QCOMPARE(c.drops[1], std::make_pair(4, 250));
    QCOMPARE(c.chart->PointsSinceTrim(), 0);
    QCOMPARE(c.chart->Sample(), 901u);
    QCOMPARE(c.plotResets, 1);
}

void TstFrames::chartRepaint_data() {
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<bool>("tab");
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("repaints");
    QTest::newRow("tracking: every third pass") << true << true << 9 << 3;
    QTest::newRow("not tracking: every seventh") << false << true << 14 << 2;
    QTest::newRow("monitor tab hidden") << true << false << 9 << 0;
}

void TstFrames::chartRepaint() {
    QFETCH(bool, tracking);
    QFETCH(bool, tab);
    QFETCH(int, passes);
    QFETCH(int, repaints);
    KametSession s;
    FakeConsumers c;
    c.attach(s);
    c.chartVisible = true;
    c.bound = 1;
    c.monitorTab = tab;
    c.tracking = tracking;
    streamLayout(s, {0x0B});
    LiveStream live;
    for (int k = 0; k < passes; ++k)
        s.ring.append(live({{k}}));
    QCOMPARE(c.beginUpdates, passes);
    QCOMPARE(c.endUpdates, repaints);
}

void TstFrames::boardPacing_data() {
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("autoMaxMin");
    QTest::addColumn<uint>("maxMinInterval");
    QTest::addColumn<bool>("delayed");
    QTest::addColumn<int>("updates");
    QTest::addColumn<int>("resets");
    // Passes every 50 ms for 1 s: refreshes at 0, 250, 500, 750 ms; max/min at 0 and 500 ms.
    QTest::newRow("active") << false << false << true << 300u << false << 4 << 2;
    QTest::newRow("no automatic max/min") << false << false << false << 300u << false << 4 << 0;
    QTest::newRow("suspended") << true << false << true << 300u << false << 0 << 0;
    QTest::newRow("scheme loading") << false << true << true << 300u << false << 0 << 0;
    // The max/min reset rides on the board refresh: a shorter interval still resets only when
    // the board refreshes, a longer one at the first refresh after it.
    QTest::newRow("max/min due between refreshes")
        << false << false << true << 100u << false << 4 << 4;
    QTest::newRow("max/min every 600 ms") << false << false << true << 600u << false << 4 << 2;
    // A run start gives the board 500 ms: refreshes at 550 and 800 ms only.
    QTest::newRow("delayed by a run start") << false << false << true << 300u << true << 2 << 1;
}

void TstFrames::boardPacing() {
    QFETCH(bool, suspended);
    QFETCH(bool, loading);
    QFETCH(bool, autoMaxMin);
    QFETCH(uint, maxMinInterval);
    QFETCH(bool, delayed);
    QFETCH(int, updates);
    QFETCH(int, resets);
    ManualTick clock(10000);
    KametSession s(&clock);
    FakeConsumers c;
    c.attach(s);
    c.boardActive = true;
    c.boardSuspended = suspended;
    c.schemeLoading = loading;
    c.autoMaxMin = autoMaxMin;
    c.maxMinInterval = maxMinInterval;
    if (delayed) c.board->DelayRefresh(clock.now() + 500);
    streamLayout(s, {0x0B});
    LiveStream live;
    for (int k = 0; k < 20; ++k) {
        s.ring.append(live({{k}}));
        clock.advance(50);
    }
    QCOMPARE(c.boardUpdates, updates);
    QCOMPARE(c.maxMinResets, resets);
}

void TstFrames::activeTest() {
    KametSession s;
    FakeConsumers c;
    c.attach(s, false); // no active-test window yet
    streamLayout(s, {0x0B});
    LiveStream live;
    s.proto.TestInFlight = true;
    c.testPending = true;
    c.autoRunning = true;
    s.ring.append(live({{1}, {2}}));
    QVERIFY(!s.proto.TestInFlight);
    QCOMPARE(c.samples, 0); // no window, no calls
    QCOMPARE(c.afterFrame, 0);
    c.test = std::make_unique<ActiveTestFeed>(s.frames, c); // the window opens
    s.ring.append(live({{1}, {2}}));
    QCOMPARE(c.samples, 2);
    QCOMPARE(c.afterFrame, 1); // once per pass, and it clears the pending flag
    s.ring.append(live({{3}}));
    QCOMPARE(c.samples, 3);
    QCOMPARE(c.afterFrame, 1);
}

namespace {

// Every consumer on, and primed so that the next pass calls each of them: the chart repaints on
// the third pass, the board is due again, a test is pending. Two frames per pass.
struct AllOn {
    ManualTick clock{10000};
    KametSession s{&clock};
    FakeConsumers c;
    LiveStream live;
    int next = 0;

    AllOn() {
        c.attach(s);
        c.autoRunning = true;
        c.chartVisible = true;
        c.bound = 1;
        c.kinds = {tio_Vehicle_speed, tio_None, tio_None, tio_None, tio_None};
        c.items = {s.ecu.Item(tio_Vehicle_speed), nullptr, nullptr, nullptr, nullptr};
        c.monitorTab = true;
        c.tracking = true; // repaint every third pass
        c.logOn = true;
        c.logInterval = 0;
        c.boardActive = true;
        c.autoMaxMin = true;
        c.maxMinInterval = 100;
        streamLayout(s, {0x0B});
        pass();
        pass();
        c.calls.clear();
        c.testPending = true;
        clock.advance(300);
    }
    void pass() {
        s.ring.append(live({{next & 0x7F}, {(next + 1) & 0x7F}}));
        next += 2;
    }
};

const QStringList kFullPass = {"sample", "point", "row",     "sample", "point",
                               "row",    "test",  "repaint", "board",  "maxmin"};

} // namespace

void TstFrames::callOrder() {
    AllOn rig;
    rig.pass();
    QCOMPARE(rig.c.calls, kFullPass);
    QCOMPARE(rig.c.beginUpdates, 3); // before every pass

    // A/T: the board hears of a changed switch register after the frame's log row.
    KametSession s;
    FakeConsumers c;
    c.attach(s);
    c.autoRunning = true;
    c.logOn = true;
    c.logInterval = 0;
    s.ecu.SetProfile(ProfileAT);
    streamLayout(s, {8}, ProfileAT);
    LiveStream live;
    s.ring.append(live({{0x82}, {0x82}, {0x80}}));
    QCOMPARE(c.calls,
             QStringList({"sample", "row", "bump", "sample", "row", "sample", "row", "bump"}));
}

void TstFrames::busyStopsRestOfPass_data() {
    QTest::addColumn<QString>("raiseAt");
    QTest::addColumn<QStringList>("expected");
    // After a frame only the chart is held back; the frame loop then ends and the pass's
    // after-work is skipped.
    QTest::newRow("power-balance sample") << "sample" << QStringList{"sample", "row"};
    QTest::newRow("chart point") << "point" << QStringList{"sample", "point", "row"};
    QTest::newRow("log row") << "row" << QStringList{"sample", "point", "row"};
    // After the pass each later consumer is skipped.
    QTest::newRow("pending test") << "test" << QStringList{"sample", "point", "row", "sample",
                                                           "point",  "row",   "test"};
    QTest::newRow("chart repaint")
        << "repaint"
        << QStringList{"sample", "point", "row", "sample", "point", "row", "test", "repaint"};
}

void TstFrames::busyStopsRestOfPass() {
    QFETCH(QString, raiseAt);
    QFETCH(QStringList, expected);
    AllOn rig;
    bool raised = false;
    rig.c.onCall = [&](const QString& call) {
        if (call != raiseAt || raised) return;
        raised = true;
        ++rig.s.proto.BusyCounter; // the consumer started an exchange
    };
    rig.pass();
    QCOMPARE(rig.c.calls, expected);
    // Once the exchange ends, the held frames and the next pass run normally.
    --rig.s.proto.BusyCounter;
    rig.c.calls.clear();
    rig.clock.advance(300);
    rig.pass();
    QVERIFY(rig.c.calls.contains("board"));
}

void TstFrames::throwingConsumerDoesNotStopOthers_data() {
    QTest::addColumn<QString>("throwAt");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("failures");
    QTest::newRow("power-balance sample") << "sample" << kFullPass << 2;
    QTest::newRow("chart point") << "point" << kFullPass << 2;
    QTest::newRow("log row") << "row" << kFullPass << 2;
    QTest::newRow("pending test") << "test" << kFullPass << 1;
    QTest::newRow("chart repaint") << "repaint" << kFullPass << 1;
    // The board's own max/min reset is part of its refresh, which the failure ended.
    QTest::newRow("board refresh")
        << "board" << QStringList{"sample", "point", "row",     "sample", "point",
                                  "row",    "test",  "repaint", "board"}
        << 1;
}

void TstFrames::throwingConsumerDoesNotStopOthers() {
    QFETCH(QString, throwAt);
    QFETCH(QStringList, expected);
    QFETCH(int, failures);
    AllOn rig;
    rig.c.onCall = [&](const QString& call) {
        if (call == throwAt) throw std::runtime_error("window broke");
    };
    rig.pass();
    QCOMPARE(rig.c.calls, expected);
    QCOMPARE(rig.s.proto.ConsumerFailures, uint64_t(failures));
    QVERIFY(rig.s.proto.ConsumerFailureReported);
    QVERIFY(!rig.s.frames.ProcessingGuard);
    QCOMPARE(rig.s.ecu.Item(tio_Vehicle_speed)->IntValue, 2 * 5);
}

void TstFrames::removedDuringPassIsNotCalled_data() {
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("remove");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("chart, from the power-balance sample")
        << "sample"
        << "chart" << QStringList{"sample", "row", "sample", "row", "test", "board", "maxmin"};
    QTest::newRow("log, by itself")
        << "row"
        << "log" << QStringList{"sample", "point",   "row",   "sample", "point",
                                "test",   "repaint", "board", "maxmin"};
    QTest::newRow("board, from the pending test's wait")
        << "test"
        << "board"
        << QStringList{"sample", "point", "row", "sample", "point", "row", "test", "repaint"};
    QTest::newRow("active test, from the chart")
        << "point"
        << "test"
        << QStringList{"sample", "point", "row", "point", "row", "repaint", "board", "maxmin"};
}

void TstFrames::removedDuringPassIsNotCalled() {
    QFETCH(QString, at);
    QFETCH(QString, remove);
    QFETCH(QStringList, expected);
    AllOn rig;
    rig.c.onCall = [&](const QString& call) {
        if (call != at) return;
        // The feed object is destroyed, as a window closed in a nested wait destroys its own.
        if (remove == "chart") rig.c.chart.reset();
        if (remove == "log") rig.c.log.reset();
        if (remove == "board") rig.c.board.reset();
        if (remove == "test") rig.c.test.reset();
    };
    rig.pass();
    QCOMPARE(rig.c.calls, expected);
    rig.c.onCall = nullptr;
    rig.c.calls.clear();
    rig.clock.advance(300);
    rig.c.testPending = true;
    for (int k = 0; k < 3; ++k)
        rig.pass();
    QVERIFY(!rig.c.calls.isEmpty());
    const QString call = remove == "chart"   ? "point"
                         : remove == "log"   ? "row"
                         : remove == "board" ? "board"
                                             : "sample";
    QVERIFY2(!rig.c.calls.contains(call), qPrintable(rig.c.calls.join(',')));
}

void TstFrames::addedDuringPassWaitsForNextPass() {
    AllOn rig;
    rig.c.board.reset();
    rig.c.onCall = [&](const QString& call) {
        if (call == "sample" && !rig.c.board)
            rig.c.board = std::make_unique<BoardFeed>(rig.s.frames, rig.c);
    };
    rig.pass();
    QVERIFY(!rig.c.calls.contains("board"));
    QVERIFY(rig.s.frames.HasConsumer(rig.c.board.get()));
    rig.c.calls.clear();
    rig.pass();
    QCOMPARE(rig.c.calls.count("board"), 1);
    // Its slot decides its place, not when it was added: the board still comes last.
    QCOMPARE(rig.c.calls.last(), QStringLiteral("maxmin"));
}

void TstFrames::leavesWhenStreamEnds_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("identifying");
    QTest::newRow("idle") << int(sst_Idle) << false;
    QTest::newRow("identifying") << int(sst_Streaming) << true;
}

void TstFrames::leavesWhenStreamEnds() {
    QFETCH(int, state);
    QFETCH(bool, identifying);
    KametSession s;
    FakeConsumers c;
    c.attach(s);
    c.boardActive = true;
    streamLayout(s, {0x0B});
    LiveStream live;
    s.ring.append(live({{7}}));
    QCOMPARE(c.boardUpdates, 1);
    s.ecu.State = uint8_t(state);
    s.proto.IdentifyGuard = identifying;
    s.ring.append(live({{8}}));
    s.frames.ProcessFrames();
    QCOMPARE(c.boardUpdates, 1);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 14);
    QCOMPARE(s.ring.count(), 4);
    QVERIFY(!s.frames.ProcessingGuard);
}

void TstFrames::throwingConsumerDoesNotStopStream() {
    KametSession s;
    FakeConsumers c;
    logEveryFrame(s, c);
    c.boardActive = true;
    c.onLogRow = [] { throw std::runtime_error("log table broke"); };
    streamLayout(s, {0x0B});
    LiveStream live;
    s.ring.append(live({{1}, {2}}));
    QCOMPARE(c.logRows, 2);
    QCOMPARE(c.boardUpdates, 1);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 4);
    QVERIFY(!s.frames.ProcessingGuard);
    QVERIFY(!s.ring.receiving());
    // Both failures are counted; the status log hears of the first one only.
    QCOMPARE(s.proto.ConsumerFailures, uint64_t(2));
    QVERIFY(s.proto.ConsumerFailureReported);
}

void TstFrames::nestedPassIsNoop() {
    KametSession s;
    streamLayout(s, {0x0B});
    LiveStream live;
    s.frames.ProcessingGuard = true;
    s.ring.append(live({{9}}));
    QCOMPARE(s.ring.count(), 4);
    s.frames.ProcessingGuard = false;
    s.frames.ProcessFrames();
    QCOMPARE(s.ring.count(), 1);
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 18);
}

QTEST_GUILESS_MAIN(TstFrames)
#include "tst_frames.moc"
