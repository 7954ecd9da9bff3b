// The USB link against a fake kamet202: what it writes, how it drains the library and hands the
// bytes over, and when it keeps still; then the same link under the port front end, into the
// receive ring. The real library against kamet-sim is tst_usb_sim.

#include "scriptport.h"

#include "link/ecuport.h"
#include "link/usbport.h"
#include "protocol/identify.h"
#include "protocol/rxring_testaccess.h"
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

// Stands where the port front end stands: counts what the link reports, gates it by hand.
struct Receiver final : ILinkReceiver {
    int opened = 0;
    int closed = 0;
    int lostCount = 0;
    QByteArray bytes;
    std::vector<int> pieces;
    bool isClosing = false;
    bool isWriting = false;
    bool isHandling = false;

    void linkOpened() override { ++opened; }
    void linkClosed() override { ++closed; }
    void bytesReceived(const uint8_t* data, int n) override {
        bytes.append(reinterpret_cast<const char*>(data), n);
        pieces.push_back(n);
    }
    void lost() override { ++lostCount; }
    bool closing() const override { return isClosing; }
    bool writing() const override { return isWriting; }
    bool handlingBytes() const override { return isHandling; }
    void lineDriven() override {}
    uint32_t now() const override { return 0; }
};

// The front end with the fake library behind its USB link.
struct UsbRig {
    KametSession s;
    TECUPort port{s};
    SearchSequence search{s, port};
    UsbRig() {
        port.SetUsbCalls(FakeLibrary::calls());
        port.SelectPort(QStringLiteral("USB"));
    }
    TECUUSBPort& link() { return *port.UsbLink(); }
};

} // namespace

class TestUsbLink : public QObject {
    Q_OBJECT
  private slots:
    void init() { FakeLibrary::get() = FakeLibrary(); }

    void openStartsPollCloseStopsIt() {
        Receiver r;
        TECUUSBPort link(FakeLibrary::calls());
        link.setReceiver(&r);
        QVERIFY(!link.isOpen());
        QVERIFY(link.open());
        QVERIFY(link.isOpen());
        QCOMPARE(link.PollTimer().interval(), 30);
        QVERIFY(link.open()); // already open: nothing raised again
        QCOMPARE(r.opened, 1);
        link.close();
        link.close();
        QVERIFY(!link.isOpen());
        QCOMPARE(r.closed, 1);
        // Closing on shutdown raises nothing: the window is going away.
        link.open();
        r.isClosing = true;
        link.close();
        QCOMPARE(r.closed, 1);
    }

    void destroyStopsLibrary() {
        {
            TECUUSBPort link(FakeLibrary::calls());
            link.open();
        }
        QCOMPARE(FakeLibrary::get().stops, 1);
    }

    void writeCutTo256() {
        TECUUSBPort link(FakeLibrary::calls());
        const QByteArray data = pattern(300);
        QCOMPARE(link.write(reinterpret_cast<const uint8_t*>(data.constData()), 300), 256);
        QCOMPARE(FakeLibrary::get().writeCounts, std::vector<int>{256});
        QCOMPARE(FakeLibrary::get().written, data.left(256));
        QCOMPARE(link.write(nullptr, 0), 0);
        QCOMPARE(link.write(nullptr, -3), -3);
        QCOMPARE(FakeLibrary::get().writeCounts.size(), size_t(1));
    }

    // No adapter: every search writes nothing, says "Поиск Kamet" and the search goes on.
    void sendThroughRefusingLibraryReturnsZero() {
        UsbRig u;
        Recorder rec;
        rec.attach(u.s);
        u.port.SetActive(true);
        u.search.StopTimers();
        QVERIFY(u.port.IsOpen());
        FakeLibrary::get().refuseWrites = true;
        QCOMPARE(u.port.Send(cmdIdentify, 0, nullptr), 0);
        QCOMPARE(rec.lines.count(QStringLiteral("\tПоиск Kamet")), 1);
        // The A/T profile writes header and payload separately: a refused header ends it.
        u.s.ecu.SetProfile(ProfileAT);
        const uint8_t payload[3] = {1, 2, 3};
        QCOMPARE(u.port.Send(cmdPassThrough, 3, payload), 0);
        QCOMPARE(FakeLibrary::get().writeCounts.size(), size_t(2));
        QCOMPARE(rec.lines.count(QStringLiteral("\tПоиск Kamet")), 2);
        QVERIFY(!u.s.proto.Sending);
    }

    // Whatever the library holds is handed over in order, in pieces the link's buffer takes,
    // until a read comes back empty.
    void burstHandedOverInOrder_data() {
        QTest::addColumn<int>("bytes");
        QTest::newRow("one byte") << 1;
        QTest::newRow("exactly a buffer") << 2048;
        QTest::newRow("more than a ring") << 5000;
    }
    void burstHandedOverInOrder() {
        QFETCH(int, bytes);
        Receiver r;
        TECUUSBPort link(FakeLibrary::calls());
        link.setReceiver(&r);
        const QByteArray data = pattern(bytes);
        FakeLibrary::get().pending = data;
        link.PollTick();
        QVERIFY(FakeLibrary::get().pending.isEmpty());
        QCOMPARE(r.bytes, data);
        for (int n : r.pieces)
            QVERIFY(n >= 1 && n <= 2048);
        QCOMPARE(FakeLibrary::get().readRooms.size(), r.pieces.size() + 1); // + the empty read
    }

    // 3000 bytes waiting in the library: in the ring, wrapped at its end, the newest 2048 kept.
    void burstLandsInRing_data() {
        QTest::addColumn<int>("startPos");
        QTest::addColumn<int>("bytes");
        QTest::newRow("from the start") << 1 << 3000;
        QTest::newRow("near the end") << 2040 << 3000;
        QTest::newRow("at the last position") << 2048 << 2100;
    }
    void burstLandsInRing() {
        QFETCH(int, startPos);
        QFETCH(int, bytes);
        UsbRig u;
        u.s.ecu.State = sst_Idle; // nothing consumes: the bytes stay in the ring
        RxRingTestAccess::startAt(u.s.ring, startPos);
        const QByteArray data = pattern(bytes);
        FakeLibrary::get().pending = data;
        u.link().PollTick();
        QVERIFY(FakeLibrary::get().pending.isEmpty());
        QCOMPARE(u.s.ring.count(), bytes);
        QCOMPARE(RxRingTestAccess::writePos(u.s.ring), RxRing::wrap(startPos + bytes));
        // The newest 2048 bytes are in the ring, in order.
        QByteArray ring;
        const int writePos = RxRingTestAccess::writePos(u.s.ring);
        for (int k = 0; k < RxRing::Size; ++k)
            ring.append(char(u.s.ring.At(writePos + k)));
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
        UsbRig u;
        FakeLibrary::get().pending = pattern(10);
        if (why == QLatin1String("sending")) u.s.proto.Sending = true;
        if (why == QLatin1String("processing")) u.s.frames.ProcessingGuard = true;
        if (why == QLatin1String("receiving")) RxRingTestAccess::receiving(u.s.ring) = true;
        u.link().PollTick();
        QCOMPARE(u.s.ring.count(), 0);
        QCOMPARE(FakeLibrary::get().pending.size(), 10);
        // A wait inside the handling drains the library; a write under way still keeps it out.
        u.link().Drain();
        QCOMPARE(u.s.ring.count(), why == QLatin1String("sending") ? 0 : 10);
    }

    void shutdownStopsPollAndTimer() {
        UsbRig u;
        u.link().open();
        u.search.StopTimers();
        FakeLibrary::get().pending = pattern(100);
        u.s.proto.Shutdown = true;
        u.link().PollTick();
        QVERIFY(FakeLibrary::get().readRooms.empty());
        QVERIFY(!u.link().PollTimer().isActive());
    }

    // The timer, not a test's call, moves the bytes while the port is open.
    void timerMovesBytesToReplyTimer() {
        struct Arms final : IReplyTimer {
            int n = 0;
            void ArmReplyTimer() override { ++n; }
        } arms;
        UsbRig u;
        u.link().open();
        u.search.StopTimers();
        u.s.seams.replyTimer = &arms;
        u.s.ecu.State = sst_Searching;
        FakeLibrary::get().pending = pattern(11);
        QTRY_COMPARE(u.s.ring.count(), 11);
        QCOMPARE(arms.n, 1); // the adapter's answer starts the identification
        u.s.seams.replyTimer = nullptr;
    }
};

QTEST_GUILESS_MAIN(TestUsbLink)
#include "tst_usb.moc"
