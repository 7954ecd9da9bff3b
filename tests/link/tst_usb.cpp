// The USB link against a fake kamet202: what it writes, how it drains the library into the
// receive ring, and when it keeps still. The real library against kamet-sim is tst_usb_sim.

#include "scriptport.h"

#include "link/usbport.h"
#include "protocol/session.h"

#include <QTest>
#include <vector>

namespace {

// The fake library's state: calls cannot carry a context, so it is one global.
struct FakeLibrary {
    QByteArray pending;           // bytes the reader thread has collected
    std::vector<int> readRooms;   // room offered by each read call
    std::vector<int> writeCounts; // count given to each write call
    QByteArray written;
    bool refuseWrites = false;
    int stops = 0;

    static FakeLibrary& get() {
        static FakeLibrary lib;
        return lib;
    }
    static uint32_t write(const uint8_t* data, uint32_t, int32_t* count) {
        FakeLibrary& f = get();
        f.writeCounts.push_back(*count);
        if (f.refuseWrites) {
            *count = 0;
            return 1;
        }
        f.written.append(reinterpret_cast<const char*>(data), *count);
        return 0;
    }
    static uint32_t read(uint8_t* dest, uint32_t, int32_t* count) {
        FakeLibrary& f = get();
        f.readRooms.push_back(*count);
        const int n = std::min<int>(*count, int(f.pending.size()));
        std::memcpy(dest, f.pending.constData(), size_t(n));
        f.pending.remove(0, n);
        *count = n;
        return 0;
    }
    static uint32_t stop() {
        ++get().stops;
        return 0;
    }
    static Kamet202Calls calls() {
        Kamet202Calls c;
        c.writeBuff = &write;
        c.readBuff = &read;
        c.stop = &stop;
        return c;
    }
};

QByteArray pattern(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 13 + i / 256) & 0xFF);
    return b;
}

} // namespace

class TestUsbLink : public QObject {
    Q_OBJECT
  private slots:
    void init() { FakeLibrary::get() = FakeLibrary(); }

    void openStartsPollCloseStopsIt() {
        KametSession s;
        TECUUSBPort link(s, FakeLibrary::calls());
        int opened = 0, closed = 0;
        link.afterOpen = [&] { ++opened; };
        link.afterClose = [&] { ++closed; };
        QVERIFY(!link.IsOpen());
        QVERIFY(link.Open());
        QVERIFY(link.IsOpen());
        QCOMPARE(link.PollTimer().interval(), 30);
        QVERIFY(link.Open()); // already open: nothing raised again
        QCOMPARE(opened, 1);
        link.Close();
        link.Close();
        QVERIFY(!link.IsOpen());
        QCOMPARE(closed, 1);
        // Closing on shutdown raises nothing: the window is going away.
        link.Open();
        s.proto.Shutdown = true;
        link.Close();
        QCOMPARE(closed, 1);
    }

    void destroyStopsLibrary() {
        {
            KametSession s;
            TECUUSBPort link(s, FakeLibrary::calls());
            link.Open();
        }
        QCOMPARE(FakeLibrary::get().stops, 1);
    }

    void writeCutTo256() {
        KametSession s;
        TECUUSBPort link(s, FakeLibrary::calls());
        const QByteArray data = pattern(300);
        QCOMPARE(link.WriteBytes(reinterpret_cast<const uint8_t*>(data.constData()), 300), 256);
        QCOMPARE(FakeLibrary::get().writeCounts, std::vector<int>{256});
        QCOMPARE(FakeLibrary::get().written, data.left(256));
        QCOMPARE(link.WriteBytes(nullptr, 0), 0);
        QCOMPARE(link.WriteBytes(nullptr, -3), -3);
        QCOMPARE(FakeLibrary::get().writeCounts.size(), size_t(1));
    }

    // No adapter: every search writes nothing, says "Поиск Kamet" and the search goes on.
    void refusedWriteLogsSearch() {
        KametSession s;
        Recorder rec;
        rec.attach(s);
        TECUUSBPort link(s, FakeLibrary::calls());
        FakeLibrary::get().refuseWrites = true;
        QCOMPARE(link.WriteBytes(reinterpret_cast<const uint8_t*>("\x55\xAA\x01\x00"), 4), -1);
        QVERIFY(rec.lines.contains(QStringLiteral("\tПоиск Kamet")));
    }

    void sendThroughRefusingLibraryReturnsZero() {
        KametSession s;
        Recorder rec;
        rec.attach(s);
        TECUUSBPort link(s, FakeLibrary::calls());
        link.Open();
        CommandSender sender(s, link);
        FakeLibrary::get().refuseWrites = true;
        QCOMPARE(sender.Send(cmdIdentify, 0, nullptr), 0);
        QCOMPARE(rec.lines.count(QStringLiteral("\tПоиск Kamet")), 1);
        // The A/T profile writes header and payload separately: a refused header ends it.
        s.ecu.SetProfile(ProfileAT);
        const uint8_t payload[3] = {1, 2, 3};
        QCOMPARE(sender.Send(cmdPassThrough, 3, payload), 0);
        QCOMPARE(FakeLibrary::get().writeCounts.size(), size_t(2));
        QVERIFY(!s.proto.Sending);
    }

    // 3000 bytes waiting in the library: moved in pieces that never cross the ring's end.
    void burstMovedWithoutCrossingRingEnd_data() {
        QTest::addColumn<int>("startPos");
        QTest::addColumn<int>("bytes");
        QTest::newRow("from the start") << 1 << 3000;
        QTest::newRow("near the end") << 2040 << 3000;
        QTest::newRow("at the last position") << 2048 << 2100;
    }
    void burstMovedWithoutCrossingRingEnd() {
        QFETCH(int, startPos);
        QFETCH(int, bytes);
        KametSession s;
        s.ecu.State = sst_Idle; // nothing consumes: the bytes stay in the ring
        TECUUSBPort link(s, FakeLibrary::calls());
        s.ring.RxWritePos = startPos;
        s.ring.RxReadPos = startPos;
        const QByteArray data = pattern(bytes);
        FakeLibrary::get().pending = data;
        link.PollTick();
        QVERIFY(FakeLibrary::get().pending.isEmpty());
        const std::vector<int>& rooms = FakeLibrary::get().readRooms;
        QVERIFY(rooms.size() >= 3); // at least two pieces and the empty read that ends the loop
        int pos = startPos;
        for (int room : rooms) {
            QVERIFY(room >= 1);
            QVERIFY2(pos - 1 + room <= RxRing::Size, "a read would cross the ring's end");
            pos = RxRing::wrap(pos + room);
        }
        QCOMPARE(s.ring.RxCount, bytes);
        // The newest 2048 bytes are in the ring, in order.
        QByteArray ring;
        for (int k = 0; k < RxRing::Size; ++k)
            ring.append(char(s.ring.At(s.ring.RxWritePos + k)));
        QCOMPARE(ring, data.right(RxRing::Size));
    }

    void pollKeepsStill_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("sending") << "sending";
        QTest::newRow("frame processing") << "processing";
        QTest::newRow("receive guard") << "receiving";
    }
    void pollKeepsStill() {
        QFETCH(QString, why);
        KametSession s;
        TECUUSBPort link(s, FakeLibrary::calls());
        FakeLibrary::get().pending = pattern(10);
        if (why == QLatin1String("sending")) s.proto.Sending = true;
        if (why == QLatin1String("processing")) s.frames.ProcessingGuard = true;
        if (why == QLatin1String("receiving")) s.ring.ReceiveGuard = true;
        link.PollTick();
        QCOMPARE(s.ring.RxCount, 0);
        QCOMPARE(FakeLibrary::get().pending.size(), 10);
    }

    void shutdownStopsPollAndTimer() {
        KametSession s;
        TECUUSBPort link(s, FakeLibrary::calls());
        link.Open();
        FakeLibrary::get().pending = pattern(100);
        s.proto.Shutdown = true;
        link.PollTick();
        QVERIFY(FakeLibrary::get().readRooms.empty());
        QVERIFY(!link.PollTimer().isActive());
    }

    // The timer, not a test's call, moves the bytes while the port is open.
    void timerMovesBytesToReplyTimer() {
        struct Arms final : IReplyTimer {
            int n = 0;
            void ArmReplyTimer() override { ++n; }
        } arms;
        KametSession s;
        s.seams.replyTimer = &arms;
        TECUUSBPort link(s, FakeLibrary::calls());
        link.Open();
        s.ecu.State = sst_Searching;
        FakeLibrary::get().pending = pattern(11);
        QTRY_COMPARE(s.ring.RxCount, 11);
        QCOMPARE(arms.n, 1); // the adapter's answer starts the identification
    }
};

QTEST_GUILESS_MAIN(TestUsbLink)
#include "tst_usb.moc"
