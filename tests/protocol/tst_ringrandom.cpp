// Random traffic through the ring and the frame processor: chunks of random length landing at
// random ring positions, frames of random layouts mixed with noise, busy periods and layout
// changes. Nothing may crash and the ring's positions must stay inside the ring.
#include "fakes.h"
#include "protocol/rxring_testaccess.h"

#include <QRandomGenerator>
#include <QTest>

class TstRingRandom : public QObject {
    Q_OBJECT
  private slots:
    void randomTraffic_data();
    void randomTraffic();
};

void TstRingRandom::randomTraffic_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("profile");
    for (quint32 seed : {1u, 2u, 3u, 42u, 1234u, 99991u})
        for (int profile : {0, 1, 2})
            QTest::addRow("seed %u profile %d", seed, profile) << seed << profile;
}

void TstRingRandom::randomTraffic() {
    QFETCH(quint32, seed);
    QFETCH(int, profile);
    QRandomGenerator rng(seed);
    ManualTick clock(rng.generate());
    KametSession s(&clock);
    FakeConsumers c;
    logEveryFrame(s, c);
    c.chartVisible = true;
    c.bound = 1;
    c.kinds[0] = tio_CAS_Pos;
    c.items[0] = s.ecu.Item(tio_CAS_Pos);
    c.boardActive = true;
    s.ecu.Profile = uint8_t(profile);
    s.ecu.Item(tio_calc_FuelHour)->Selected = true;
    s.ecu.Item(tio_calc_Fuel100)->Selected = true;
    s.ecu.State = sst_Streaming;
    // Random bytes are no engine's values: the frames' judgement by value would refuse nearly
    // all. This test is about the ring and the frame search (fuzz_frames runs with it on).
    s.frames.ValueChecks = false;

    auto newLayout = [&] {
        s.frames.ResetFrameLayout();
        const int len = rng.bounded(1, 257);
        for (int i = 1; i <= len; ++i)
            s.frames.FrameMap[i] = uint8_t(rng.bounded(profile == 2 ? 20 : 0x30));
        s.frames.FrameLength = len < 256 ? len : 255;
    };
    auto check = [&] {
        QVERIFY(s.ring.readPos() >= 1 && s.ring.readPos() <= RxRing::Size);
        // The write position may rest one past the end until the next chunk wraps it.
        QVERIFY(RxRingTestAccess::writePos(s.ring) >= 1 &&
                RxRingTestAccess::writePos(s.ring) <= RxRing::Size + 1);
        QVERIFY(s.ring.count() >= 0);
        QVERIFY(!s.ring.receiving());
        QVERIFY(!s.frames.ProcessingGuard);
    };

    newLayout();
    for (int iter = 0; iter < 3000; ++iter) {
        switch (rng.bounded(40)) {
        case 0:
            newLayout();
            break;
        case 1: // an exchange empties the ring and resumes somewhere
            s.ring.ResetRing();
            RxRingTestAccess::startAt(s.ring, rng.bounded(1, RxRing::Size + 1));
            break;
        case 2:
            s.proto.RxMask = uint8_t(rng.bounded(256));
            break;
        case 3:
            s.proto.BusyCounter = s.proto.BusyCounter ? 0 : 1;
            break;
        case 4:
            s.ecu.InjectorCapacity = int32_t(rng.generate());
            break;
        default:
            break;
        }
        QByteArray chunk;
        const int kind = rng.bounded(3);
        if (kind == 0) { // noise
            const int n = rng.bounded(1, 600);
            for (int k = 0; k < n; ++k)
                chunk.append(char(rng.bounded(256)));
        } else { // whole frames, possibly with a wrong length byte
            const int frames = rng.bounded(1, 5);
            for (int f = 0; f < frames; ++f) {
                chunk.append(char(0xFF));
                chunk.append(char(rng.bounded(8) ? s.frames.FrameLength : rng.bounded(256)));
                for (int k = 0; k < s.frames.FrameLength; ++k)
                    chunk.append(char(rng.bounded(256)));
            }
        }
        // Delivered in pieces, as a link does.
        int at = 0;
        while (at < chunk.size()) {
            const int n = qMin(int(chunk.size()) - at, int(rng.bounded(1, 300)));
            s.ring.append(reinterpret_cast<const uint8_t*>(chunk.constData()) + at, n);
            at += n;
        }
        clock.advance(rng.bounded(100));
        check();
        if (QTest::currentTestFailed()) return;
        // Keep the backlog bounded the way exchanges do, so overrun and normal paths both run.
        if (s.ring.count() > 3 * RxRing::Size && rng.bounded(2)) s.ring.ResetRing();
    }
    QVERIFY(c.logRows > 0);
}

QTEST_GUILESS_MAIN(TstRingRandom)
#include "tst_ringrandom.moc"
