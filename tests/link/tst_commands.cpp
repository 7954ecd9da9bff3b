// Command frames: layout, masking, the exchange record, and the A/T pacing measured on the test
// clock.

#include "protocol/commands.h"
#include "protocol/session.h"

#include <QTest>

namespace {

struct Write {
    uint32_t tick;
    QByteArray bytes;
    bool sending;
};

// Keeps every WriteBytes call in order; with failPayload set, each call after the first returns
// -1, so only the first write of a frame goes through.
class FakeWriter final : public IFrameWriter {
  public:
    explicit FakeWriter(KametSession& s) : m_s(s) {}
    bool open = true;
    bool failPayload = false;
    std::vector<Write> writes;
    bool IsOpen() const override { return open; }
    int WriteBytes(const uint8_t* data, int n) override {
        if (failPayload && !writes.empty()) return -1;
        // Stamps each write with the session clock and the Sending flag as it was during the
        // write; frameLayout checks that the flag was raised while writing and cleared afterwards.
        writes.push_back({m_s.clock.now(), QByteArray(reinterpret_cast<const char*>(data), n),
                          m_s.proto.Sending});
        return n;
    }
    QByteArray all() const {
        QByteArray out;
        for (const Write& w : writes)
            out += w.bytes;
        return out;
    }

  private:
    KametSession& m_s;
};

// Keeps (command, payload) pairs only while recording is true; link-state reports are ignored.
class FakeRecorder final : public IExchangeRecorder {
  public:
    bool recording = true;
    std::vector<std::pair<int, QByteArray>> records;
    bool Recording() const override { return recording; }
    void ReportWrite(int code, const QByteArray& bytes) override {
        records.emplace_back(code, bytes);
    }
    void ReportLinkState(uint8_t, uint8_t) override {}
};

// The clock starts at tick 5000, and sleep advances it instead of waiting, so pacing delays show
// up as tick differences without real time passing.
struct Rig {
    ManualTick clock{5000};
    KametSession s{&clock};
    FakeWriter w{s};
    CommandSender sender{s, w};
    Rig() {
        // The pacing sleeps on the test clock.
        sender.sleep = [this](int ms) { clock.advance(uint32_t(ms)); };
    }
};

// char(b) keeps only the low byte, so values up to 0xFF go in as they are written.
QByteArray bytes(std::initializer_list<int> v) {
    QByteArray out;
    for (int b : v)
        out += char(b);
    return out;
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT
  private slots:
    // Expected frame: 0x55 0xAA, the command, the payload length, then each payload byte XORed
    // with the mask. The four header bytes are never masked. Example probe row: 0xEF^0xFF=0x10,
    // 0x08^0xFF=0xF7, 0x30^0xFF=0xCF.
    void frameLayout_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("identify: empty payload")
            << 1 << QByteArray() << 0 << bytes({0x55, 0xAA, 0x01, 0x00});
        QTest::newRow("command table, mask ignored on header")
            << 2 << QByteArray() << 0x5A << bytes({0x55, 0xAA, 0x02, 0x00});
        QTest::newRow("stop, no mask")
            << 3 << bytes({0x30}) << 0 << bytes({0x55, 0xAA, 0x03, 0x01, 0x30});
        QTest::newRow("stop, masked")
            << 3 << bytes({0x30}) << 0x5A << bytes({0x55, 0xAA, 0x03, 0x01, 0x30 ^ 0x5A});
        QTest::newRow("probe, masked") << 3 << bytes({0xEF, 0x08, 0x30}) << 0xFF
                                       << bytes({0x55, 0xAA, 0x03, 0x03, 0x10, 0xF7, 0xCF});
    }
    void frameLayout() {
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(int, mask);
        QFETCH(QByteArray, frame);
        Rig r;
        r.s.proto.TxMask = uint8_t(mask);
        // n is the count of bytes written, so it must equal the whole frame's length.
        const int n = r.sender.Send(uint8_t(command), int(payload.size()),
                                    reinterpret_cast<const uint8_t*>(payload.constData()));
        QCOMPARE(n, int(frame.size()));
        QCOMPARE(r.w.all(), frame);
        QCOMPARE(r.w.writes.size(), size_t(1)); // written whole
        QVERIFY(r.w.writes.front().sending);
        QVERIFY(!r.s.proto.Sending);
    }

    // A 300-byte payload gives a return of 256, and the length byte holds only 300 & 0xFF = 44.
    void frameCutAt256() {
        Rig r;
        const QByteArray payload(300, 'x');
        const int n = r.sender.Send(3, 300, reinterpret_cast<const uint8_t*>(payload.constData()));
        QCOMPARE(n, 256);
        QCOMPARE(uint8_t(r.w.all()[3]), uint8_t(300 & 0xFF));
    }

    // With the port closed, Send returns 0 and neither the writer nor the recorder sees anything.
    void closedPortWritesNothing() {
        Rig r;
        FakeRecorder rec;
        r.s.seams.recorder = &rec;
        r.w.open = false;
        const uint8_t stop = 0x30;
        QCOMPARE(r.sender.Send(3, 1, &stop), 0);
        QVERIFY(r.w.writes.empty());
        QVERIFY(rec.records.empty());
    }

    // The record holds the payload after masking: 0xD0^0x0F=0xDF and 0xF0^0x0F=0xFF. The header is
    // not part of it. Once recording is off, a later Send adds no record.
    void recordHoldsMaskedPayload() {
        Rig r;
        FakeRecorder rec;
        r.s.seams.recorder = &rec;
        r.s.proto.TxMask = 0x0F;
        const uint8_t p[2] = {0xD0, 0xF0};
        r.sender.Send(3, 2, p);
        QCOMPARE(rec.records.size(), size_t(1));
        QCOMPARE(rec.records[0].first, 3);
        QCOMPARE(rec.records[0].second, bytes({0xDF, 0xFF}));
        rec.recording = false;
        r.sender.Send(1, 0, nullptr);
        QCOMPARE(rec.records.size(), size_t(1));
    }

    // With the A/T ECU the header goes at once and each payload byte after a gap.
    void atPacing_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("gap");
        // Default table of the script: e0 0xFF, e10 0xFE.
        QTest::newRow("wake-up 315 ms") << bytes({0xFF, 0xFF, 0xFE}) << 315;
        QTest::newRow("register probe 60 ms") << bytes({0xEF, 0x00, 0x30}) << 60;
        QTest::newRow("engine wake-up bytes are not the A/T wake-up")
            << bytes({0xFF, 0xFF, 0x00}) << 60;
        QTest::newRow("one byte") << bytes({0x30}) << 60;
    }
    // With the A/T profile, a frame of n payload bytes takes 1+n writes: the 4-byte header, then
    // one byte per write. The wake-up payload is table[0], table[0], table[10] (FF FF FE here) and
    // needs 315 ticks between payload bytes. Any other payload needs 60, even the same bytes
    // ending 0x00.
    void atPacing() {
        QFETCH(QByteArray, payload);
        QFETCH(int, gap);
        Rig r;
        r.s.ecu.SetProfile(ProfileAT);
        r.s.proto.CommandTable[0] = 0xFF;
        r.s.proto.CommandTable[10] = 0xFE;
        const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
        const int n = int(payload.size());
        r.sender.Send(3, n, p);
        // Only 5 ticks pass before the second frame, so its first payload byte must still wait out
        // the gap since the previous frame's last byte.
        r.clock.advance(5); // the next frame follows almost at once
        r.sender.Send(3, n, p);

        const auto& w = r.w.writes;
        QCOMPARE(w.size(), size_t(2 * (1 + n)));
        QCOMPARE(w[0].bytes.size(), 4);
        for (size_t i = 1; i < w.size(); ++i) {
            if (w[i].bytes.size() == 4) {
                QVERIFY2(w[i].tick - w[i - 1].tick < 10, "the header is never delayed");
                continue;
            }
            QCOMPARE(w[i].bytes.size(), 1);
            // Gap to the previous payload byte, across frames too.
            size_t prev = i - 1;
            // Walks back past header writes to the previous single payload byte, so the gap is
            // measured across frame boundaries.
            while (prev > 0 && w[prev].bytes.size() != 1)
                --prev;
            if (w[prev].bytes.size() == 1) {
                QVERIFY2(w[i].tick - w[prev].tick >= uint32_t(gap),
                         qPrintable(QString::number(w[i].tick - w[prev].tick)));
                QVERIFY(w[i].tick - w[prev].tick < uint32_t(gap) + 10);
            }
        }
        // The first frame has no earlier payload byte, so its first payload byte goes at the
        // header's tick.
        QCOMPARE(w[1].tick, w[0].tick); // first payload byte after open: no gap pending
    }

    void atWriteFailureEndsFrame() {
        Rig r;
        r.s.ecu.SetProfile(ProfileAT);
        r.w.failPayload = true;
        const uint8_t p[3] = {1, 2, 3};
        // The failed payload write ends the frame. Send reports the 4 header bytes already
        // written, and the Sending flag is still cleared.
        QCOMPARE(r.sender.Send(3, 3, p), 4); // the header's count
        QCOMPARE(r.w.writes.size(), size_t(1));
        QVERIFY(!r.s.proto.Sending);
    }

    // Hex is uppercase with at least two digits. A value wider than a byte keeps all its digits,
    // so 0x123 gives "123".
    void byteHex_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("10") << 10 << "0A";
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("0x3A") << 0x3A << "3A";
        QTest::newRow("255") << 255 << "FF";
        QTest::newRow("0x123") << 0x123 << "123";
    }
    void byteHex() {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(ByteHex(value), text);
    }
};

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
