// The receive ring: chunking at the ring's end, unmasking, the exchange report, dispatch on the
// link state, and bytes arriving while a frame pass pumps events.
#include "fakes.h"
#include "protocol/rxring_testaccess.h"

#include <QTest>

// Each slot drives a KametSession's receive ring, either directly or through RxRingTestAccess.
// Fakes take the place of the recorder, the reply timer and the clock, so every check reads the
// state the ring leaves behind.
class TstRxRing : public QObject {
    Q_OBJECT
  private slots:
    void contiguousRoom_data();
    void contiguousRoom();
    void chunksAtRingEnd();
    void readByteWraps();
    void maskAndRecord_data();
    void maskAndRecord();
    void dispatch_data();
    void dispatch();
    void shutdownStopsCounting();
    void guardMakesNestedCallNoop();
    void resetReceiveState();
    void nestedStoreKeepsOrder();
};

void TstRxRing::contiguousRoom_data() {
    QTest::addColumn<int>("writePos");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("writePosAfter");

    // Ring positions run from 1 to 2048. A position above 2048 or below 1 is reset to 1 before the
    // room is measured, and writePosAfter shows that reset, while a position inside the range
    // stays where it is. For example, 1000 asking for 5000 gets 1048, and 2049 wraps and gets
    // 2048.
    QTest::newRow("start") << 1 << 5000 << 2047 << 1;
    QTest::newRow("middle, little wanted") << 1000 << 10 << 10 << 1000;
    QTest::newRow("middle, up to the end") << 1000 << 5000 << 1048 << 1000;
    QTest::newRow("2047 gives one") << 2047 << 100 << 1 << 2047;
    QTest::newRow("2048 gives one") << 2048 << 100 << 1 << 2048;
    QTest::newRow("2049 wraps to a full ring") << 2049 << 5000 << 2048 << 1;
    QTest::newRow("far past the end wraps") << 9000 << 3 << 3 << 1;
    QTest::newRow("zero wraps") << 0 << 3 << 3 << 1;
    QTest::newRow("negative wraps") << -7 << 3 << 3 << 1;
}

void TstRxRing::contiguousRoom() {
    QFETCH(int, writePos);
    QFETCH(int, wanted);
    QFETCH(int, room);
    QFETCH(int, writePosAfter);
    KametSession s;
    RxRingTestAccess::writePos(s.ring) = writePos;
    // contiguousRoom can move writePos as a side effect, so the position is checked after the call
    // as well as the room.
    QCOMPARE(RxRingTestAccess::contiguousRoom(s.ring, wanted), room);
    QCOMPARE(RxRingTestAccess::writePos(s.ring), writePosAfter);
}

void TstRxRing::chunksAtRingEnd() {
    // From position 2047 a burst lands in chunks of one, one, then the rest from position 1.
    KametSession s;
    FakeRecorder rec;
    s.seams.recorder = &rec;
    // The read loop below also starts at 2047, so startAt places the reader there as well as the
    // writer.
    RxRingTestAccess::startAt(s.ring, 2047);
    QByteArray data;
    for (int i = 0; i < 300; ++i)
        data.append(char(i));
    s.ring.append(data);
    // Each contiguous chunk makes its own report write: one byte at 2047, one at 2048, then 298
    // from position 1. That leaves writePos at 1 + 298 = 299.
    QCOMPARE(rec.writes.size(), 3);
    QCOMPARE(rec.writes[0].bytes.size(), 1);
    QCOMPARE(rec.writes[1].bytes.size(), 1);
    QCOMPARE(rec.writes[2].bytes.size(), 253); // the report keeps 253 bytes of a burst
    QCOMPARE(rec.writes[2].code, 101);         // 298 bytes in that chunk
    QCOMPARE(s.ring.count(), 300);
    QCOMPARE(RxRingTestAccess::writePos(s.ring), 299);
    QCOMPARE(s.ring.At(2047), uint8_t(0));
    QCOMPARE(s.ring.At(2048), uint8_t(1));
    QCOMPARE(s.ring.At(1), uint8_t(2));
    // Reading all 300 bytes back in order shows that the read side crosses from 2048 to 1 in the
    // same way.
    for (int i = 0; i < 300; ++i)
        QCOMPARE(s.ring.ReadByte(), uint8_t(i));
    QCOMPARE(s.ring.count(), 0);
}

void TstRxRing::readByteWraps() {
    KametSession s;
    // Slot 2048 is the last in the ring and slot 1 the first; index 0 is not read here.
    RxRingTestAccess::buffer(s.ring)[2048] = 0xAB;
    RxRingTestAccess::buffer(s.ring)[1] = 0xCD;
    s.ring.SetUnread(2048, 2);
    QCOMPARE(s.ring.ReadByte(), uint8_t(0xAB));
    // After reading slot 2048, readPos goes back to 1 rather than on to 2049.
    QCOMPARE(s.ring.readPos(), 1);
    QCOMPARE(s.ring.ReadByte(), uint8_t(0xCD));
    QCOMPARE(s.ring.readPos(), 2);
    QCOMPARE(s.ring.count(), 0);
}

void TstRxRing::maskAndRecord_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("recorded");

    // The code is 100 for chunks of up to 256 bytes and 101 above that. The recorded copy is
    // capped at 253 bytes whatever the code, and a mask of 0 leaves the bytes unchanged.
    QTest::newRow("no mask, small") << 0 << 11 << 100 << 11;
    QTest::newRow("mask, small") << 0x5A << 11 << 100 << 11;
    QTest::newRow("256 is still 100") << 0x5A << 256 << 100 << 253;
    QTest::newRow("257 is 101") << 0x01 << 257 << 101 << 253;
    QTest::newRow("252") << 0xFF << 252 << 100 << 252;
}

void TstRxRing::maskAndRecord() {
    QFETCH(int, mask);
    QFETCH(int, n);
    QFETCH(int, code);
    QFETCH(int, recorded);
    KametSession s;
    FakeRecorder rec;
    s.seams.recorder = &rec;
    s.proto.RxMask = uint8_t(mask);
    QByteArray wire;
    for (int i = 0; i < n; ++i)
        wire.append(char(i * 7));
    // Bytes stored in place, then one accounting pass for the chunk.
    memcpy(RxRingTestAccess::buffer(s.ring) + 1, wire.constData(), size_t(n));
    // receiveBytes takes only a count. The bytes must already be at writePos, which is 1 on a new
    // session, and the memcpy at offset 1 puts them there.
    RxRingTestAccess::receiveBytes(s.ring, n);
    QCOMPARE(s.ring.count(), n);
    for (int i = 0; i < n; ++i)
        QCOMPARE(s.ring.At(1 + i), uint8_t(uint8_t(i * 7) ^ mask));
    QCOMPARE(rec.writes.size(), 1);
    QCOMPARE(rec.writes[0].code, code);
    // The report shows the bytes as they came off the wire.
    QCOMPARE(rec.writes[0].bytes, wire.left(recorded));

    // With recording switched off, a further chunk adds no report write, so the write count stays
    // at 1.
    rec.recording = false;
    // Set explicitly so that the one-byte chunk lies directly after the first chunk's n bytes.
    RxRingTestAccess::writePos(s.ring) = 1 + n;
    memcpy(RxRingTestAccess::buffer(s.ring) + 1 + n, "\x01", 1);
    RxRingTestAccess::receiveBytes(s.ring, 1);
    QCOMPARE(rec.writes.size(), 1);
}

void TstRxRing::dispatch_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("identifyGuard");
    QTest::addColumn<int>("armed");

    // armed counts how many times the reply timer is started. Only Searching and Ready start it,
    // and Searching skips it while IdentifyGuard is set, whereas Ready does not.
    QTest::newRow("searching") << int(sst_Searching) << false << 1;
    QTest::newRow("searching, identifying") << int(sst_Searching) << true << 0;
    QTest::newRow("ready") << int(sst_Ready) << false << 1;
    QTest::newRow("ready, identifying") << int(sst_Ready) << true << 1;
    QTest::newRow("idle") << int(sst_Idle) << false << 0;
    QTest::newRow("busy") << int(sst_Busy) << false << 0;
    QTest::newRow("streaming") << int(sst_Streaming) << false << 0;
}

void TstRxRing::dispatch() {
    QFETCH(int, state);
    QFETCH(bool, identifyGuard);
    QFETCH(int, armed);
    // ManualTick fixes the clock at 5000, so lastRxTick can be compared exactly.
    ManualTick clock(5000);
    KametSession s(&clock);
    FakeTimer timer;
    s.seams.replyTimer = &timer;
    s.ecu.State = uint8_t(state);
    s.proto.IdentifyGuard = identifyGuard;
    s.ring.append(bytes({1, 2, 3}));
    QCOMPARE(timer.armed, armed);
    QCOMPARE(s.ring.lastRxTick(), 5000u);
    QCOMPARE(s.ring.count(), 3);
    // Once append returns, receiving() is false again, whatever the link state.
    QVERIFY(!s.ring.receiving());
}

void TstRxRing::shutdownStopsCounting() {
    ManualTick clock(777);
    KametSession s(&clock);
    FakeRecorder rec;
    FakeTimer timer;
    s.seams.recorder = &rec;
    s.seams.replyTimer = &timer;
    s.ecu.State = sst_Ready;
    // Shutdown makes receiveBytes drop the chunk: nothing is counted, recorded or armed, but the
    // tick is still taken.
    s.proto.Shutdown = true;
    RxRingTestAccess::receiveBytes(s.ring, 5);
    QCOMPARE(s.ring.count(), 0);
    QCOMPARE(s.ring.lastRxTick(), 777u); // the tick is taken even now
    QVERIFY(rec.writes.isEmpty());
    QCOMPARE(timer.armed, 0);
    s.proto.Shutdown = false;
    // A zero-length chunk after shutdown is cleared adds nothing to the count.
    RxRingTestAccess::receiveBytes(s.ring, 0);
    QCOMPARE(s.ring.count(), 0);
}

void TstRxRing::guardMakesNestedCallNoop() {
    KametSession s;
    // Setting the flag imitates a call already in progress. The nested call neither counts its
    // four bytes nor clears the flag.
    RxRingTestAccess::receiving(s.ring) = true;
    RxRingTestAccess::receiveBytes(s.ring, 4);
    QCOMPARE(s.ring.count(), 0);
    QVERIFY(s.ring.receiving());
}

void TstRxRing::resetReceiveState() {
    KametSession s;
    FakeRecorder rec;
    s.seams.recorder = &rec;
    s.proto.RxMask = 0x11;
    s.proto.TxMask = 0x22;
    RxRingTestAccess::receiving(s.ring) = true;
    s.frames.ProcessingGuard = true;
    s.frames.FrameLength = 7;
    s.frames.FrameMap[3] = 0x0C;
    RxRingTestAccess::lastRxTick(s.ring) = 99;
    RxRingTestAccess::writePos(s.ring) = 50;
    s.ring.SetUnread(40, 10);
    // Every field set above is non-default. ResetReceiveState must return the positions to 1, the
    // count and FrameLength to 0, every FrameMap entry from 1 to 256 to 0xFF, the masks and the
    // tick to 0, and send exactly one link-state record (0, 0).
    s.ring.ResetReceiveState();
    QVERIFY(!s.ring.receiving());
    QVERIFY(!s.frames.ProcessingGuard);
    QCOMPARE(s.frames.FrameLength, 0);
    for (int i = 1; i <= 256; ++i)
        QCOMPARE(s.frames.FrameMap[i], uint8_t(0xFF));
    QCOMPARE(s.ring.lastRxTick(), 0u);
    QCOMPARE(RxRingTestAccess::writePos(s.ring), 1);
    QCOMPARE(s.ring.readPos(), 1);
    QCOMPARE(s.ring.count(), 0);
    QCOMPARE(s.proto.RxMask, uint8_t(0));
    QCOMPARE(s.proto.TxMask, uint8_t(0));
    QCOMPARE(rec.linkStates.size(), 1);
    QCOMPARE(rec.linkStates[0], qMakePair(0, 0));
}

void TstRxRing::nestedStoreKeepsOrder() {
    // A link reached from inside a frame pass (through the event pumping) delivers the next
    // frame while the first is being handled: it must be stored after it, not over it.
    KametSession s;
    FakeConsumers c;
    c.attach(s);
    streamLayout(s, {0x0B});
    c.logOn = true;
    c.logInterval = 100; // one row per frame
    int nested = 0;
    LiveStream live;
    c.onLogRow = [&] {
        // Only the first log row appends the 0x14 frame, so the nested delivery happens exactly
        // once and cannot recurse without end.
        if (nested++ == 0) s.ring.append(live({{0x14}}));
    };
    s.ring.append(live({{0x10}}));
    QCOMPARE(c.logRows, 2);
    // Two log rows, and the item holding the nested frame's value (0x14 * 2 = 40), show that both
    // frames were handled and that the nested one was handled last.
    QCOMPARE(s.ecu.Item(tio_Vehicle_speed)->IntValue, 0x14 * 2);
    QCOMPARE(s.ring.count(), 1);
    // No frame is left waiting once the outer pass returns.
    QCOMPARE(s.ring.PendingCount(), 0);
}

QTEST_GUILESS_MAIN(TstRxRing)
#include "tst_rxring.moc"
