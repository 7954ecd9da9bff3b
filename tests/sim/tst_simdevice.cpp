// The model in-process, on a simulated clock: a whole monitor session for every profile and
// command table, pacing, masks, capacity, the engine's answers to active tests, injected faults.

#include "monitorscript.h"
#include "sim/simdevice.h"
#include "sim/simengine.h"

#include <QTest>
#include <numeric>

Q_DECLARE_METATYPE(SimConfig)

namespace {

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray b;
    for (int v : list)
        b.append(char(uint8_t(v)));
    return b;
}

SimConfig configFor(SimProfile profile, bool altTable) {
    SimConfig c;
    c.profile = profile;
    if (altTable) c.commandTable = SimConfig::altCommandTable();
    return c;
}

// Identify, wake, and return the monitor ready for ECU exchanges.
void wake(ScriptedMonitor& m, const SimConfig& cfg) {
    QVERIFY2(m.identify(), qPrintable(m.error()));
    const bool at = cfg.profile == SimProfile::AT;
    const QByteArray r = m.ecu(bytes({m.e(0), m.e(0), at ? m.e(10) : m.e(1)}), 1);
    QCOMPARE(r.size(), 1);
}

double meanRpm(const QList<QByteArray>& frames) {
    double sum = 0;
    for (const QByteArray& f : frames)
        sum += (uint8_t(f[0]) * 256 + uint8_t(f[1])) * 12.5;
    return frames.isEmpty() ? 0 : sum / frames.size();
}

// What a model sent and when, one line per exchange. A stream frame's values are left out: the
// simulated engine moves on as frames are made, so how often the model is read shifts its noise
// by a step now and then; the frames themselves, their times and lengths must not move.
struct Exchanges {
    QStringList lines;
    explicit Exchanges(SimDevice& dev) {
        dev.setRecorder([this](const SimRecord& r) {
            const bool frame = r.what == QLatin1String("stream frame");
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(r.timeMs, 0, 'f', 2)
                             .arg(r.what)
                             .arg(frame ? QString::number(r.bytes.size()) : hex(r.bytes)));
        });
    }
};

// The monitor's line to one model, read every millisecond, with a second model of the same
// configuration beside it that gets the same bytes at the same ticks but is read only when its
// next piece is due (as the DEMO link reads it).
class PieceLine final : public MonitorLine {
  public:
    PieceLine(SimDevice& perMs, SimDevice& pieces) : m_a(perMs), m_b(pieces) {}
    void send(const QByteArray& bytes) override {
        m_a.write(bytes, m_now);
        m_b.write(bytes, m_now);
    }
    QByteArray receive(int n, int timeoutMs) override {
        QByteArray got = readA();
        for (int waited = 0; got.size() < n && waited < timeoutMs; ++waited) {
            step();
            got += readA();
        }
        return got;
    }
    QByteArray drain(int quietMs, int limitMs) override {
        QByteArray got = readA();
        int quiet = 0;
        for (int t = 0; t < limitMs && quiet < quietMs; ++t) {
            step();
            const QByteArray b = readA();
            quiet = b.isEmpty() ? quiet + 1 : 0;
            got += b;
        }
        return got;
    }
    // Everything left, from both, at the last tick.
    void finish() {
        readA();
        fromB += m_b.read(m_now);
    }
    static constexpr uint32_t PieceMs = 32;
    QByteArray fromA, fromB;
    QList<QByteArray> pieceList;
    int pieces = 0;

  private:
    QByteArray readA() {
        const QByteArray b = m_a.read(m_now);
        fromA += b;
        return b;
    }
    void step() {
        ++m_now;
        if (!m_b.hasPending() || int32_t(m_now - m_b.nextChunkDue(PieceMs)) < 0) return;
        const QByteArray piece = m_b.read(m_now);
        if (piece.isEmpty()) return;
        fromB += piece;
        pieceList.append(piece);
        ++pieces;
    }
    SimDevice& m_a;
    SimDevice& m_b;
    uint32_t m_now = 1000;
};

} // namespace

class TestSimDevice : public QObject {
    Q_OBJECT

  private slots:
    void session_data();
    void session();
    void tablesDifferEverywhereButStop();
    void pacingAndLatency();
    void identityPlainThenMasked();
    void capacityIsConfigurable();
    void wakeWithZeros();
    void sleepingEcuIgnoresRequests();
    void stopDiscardsWhatIsNotSent();
    void activeTestsMoveTheEngine_data();
    void activeTestsMoveTheEngine();
    void powerBalanceShowsEachCylinder();
    void faults_data();
    void faults();
    void lineDroppedEndsAdapterSession();
    void recorderSeesEveryExchange();
    void piecesKeepEveryByteInOrder_data();
    void piecesKeepEveryByteInOrder();
    void streamComesInFewPieces();
};

void TestSimDevice::session_data() {
    QTest::addColumn<SimConfig>("config");
    for (bool alt : {false, true}) {
        const char* t = alt ? "alt table" : "default table";
        QTest::addRow("default, %s", t) << configFor(SimProfile::Default, alt);
        QTest::addRow("KA24E, %s", t) << configFor(SimProfile::KA24E, alt);
        QTest::addRow("A/T, %s", t) << configFor(SimProfile::AT, alt);
    }
    SimConfig odd = configFor(SimProfile::Default, true);
    odd.serial = "ODD00001";
    odd.firmware = 123;
    odd.txMask = 0x01;
    odd.rxMask = 0xFF;
    odd.requestCapacity = 7;
    odd.supportedRegisters =
        std::vector<uint8_t>{0x00, 0x01, 0x08, 0x0C, 0x14, 0x15, 0x16, 0x1E, 0x21};
    odd.faultCodes = std::vector<SimFaultCode>{};
    odd.partNumber = QStringLiteral("23710-AB123");
    QTest::addRow("custom identity, capacity 7, no faults") << odd;
    SimConfig atOdd = configFor(SimProfile::AT, false);
    atOdd.atFrameLength = 18;
    atOdd.partNumber = QStringLiteral("5C-XYZ");
    QTest::addRow("A/T, frame 18, short part number") << atOdd;
}

void TestSimDevice::session() {
    QFETCH(SimConfig, config);
    SimDevice dev(config);
    InProcessLine line(dev);
    runMonitorSession(line, config);
}

void TestSimDevice::tablesDifferEverywhereButStop() {
    const auto a = SimConfig::defaultCommandTable();
    const auto b = SimConfig::altCommandTable();
    for (int i = 0; i < 14; ++i) {
        if (i == 5) {
            QCOMPARE(a[5], uint8_t(0x30));
            QCOMPARE(b[5], uint8_t(0x30));
        } else {
            QVERIFY2(a[size_t(i)] != b[size_t(i)], qPrintable(QString::number(i)));
        }
    }
    QCOMPARE(SimConfig::wrongCommandTable()[5], uint8_t(0x31));
}

void TestSimDevice::pacingAndLatency() {
    SimConfig cfg;
    cfg.adapterLatencyMs = 5;
    SimDevice dev(cfg);
    dev.write(ScriptedMonitor::frame(1, {}), 1000);
    // 4 bytes in (~4.2 ms), 5 ms latency, then ~1.04 ms per byte.
    QVERIFY(dev.read(1009).isEmpty());
    QCOMPARE(dev.nextDue(), 1011u);
    QCOMPARE(dev.read(1011).size(), 1);
    QCOMPARE(dev.read(1016).size(), 5);
    QCOMPARE(dev.read(1025).size(), 5);
    QVERIFY(!dev.hasPending());
}

void TestSimDevice::identityPlainThenMasked() {
    SimConfig cfg;
    SimDevice dev(cfg);
    dev.write(ScriptedMonitor::frame(1, {}), 1000);
    const QByteArray id = dev.read(1100);
    QCOMPARE(id, cfg.serial + bytes({cfg.firmware, cfg.txMask, cfg.rxMask}));
    dev.write(ScriptedMonitor::frame(2, {}), 1100);
    const QByteArray t = dev.read(1200);
    QCOMPARE(t.size(), 32);
    for (int i = 0; i < 32; ++i)
        QCOMPARE(uint8_t(t[i]), uint8_t(cfg.commandTable[size_t(i)] ^ cfg.rxMask));
    // An unmasked pass-through is garbage to the ECU: the wake-up goes unanswered.
    const auto& e = cfg.commandTable;
    dev.write(ScriptedMonitor::frame(3, bytes({e[0], e[0], e[1]})), 1200);
    QVERIFY(dev.read(1600).isEmpty());
    dev.write(ScriptedMonitor::frame(3, bytes({e[0], e[0], e[1]}), cfg.txMask), 1600);
    QCOMPARE(dev.read(1700), QByteArray(1, char(0x10 ^ cfg.rxMask)));
}

void TestSimDevice::capacityIsConfigurable() {
    SimConfig cfg;
    cfg.requestCapacity = 3;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    wake(m, cfg);
    for (int reg : {0x08, 0x0C, 0x16})
        QCOMPARE(hex(m.ecu(bytes({m.e(2), reg}), 2)), hex(bytes({0xA5, reg})));
    QCOMPARE(hex(m.ecu(bytes({m.e(2), 0x09}), 2)), hex(bytes({0xA5, 0xFE})));
    QCOMPARE(dev.requestListSize(), 3);
    QVERIFY(m.stop());
    QCOMPARE(dev.requestListSize(), 0);
    QCOMPARE(hex(m.ecu(bytes({m.e(2), 0x09}), 2)), hex(bytes({0xA5, 0x09})));
}

void TestSimDevice::wakeWithZeros() {
    SimConfig cfg;
    cfg.wakeWithZeros = true;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    QVERIFY(m.identify());
    QCOMPARE(hex(m.ecu(bytes({m.e(0), m.e(0), m.e(1)}), 3)), hex(bytes({0x00, 0x00, 0x10})));
}

void TestSimDevice::sleepingEcuIgnoresRequests() {
    SimConfig cfg;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    QVERIFY(m.identify());
    QVERIFY(m.ecu(bytes({m.e(2), 0x08, 0x30}), 3).isEmpty());
    // The A/T wake-up code does not wake an engine ECU.
    QVERIFY(m.ecu(bytes({m.e(0), m.e(0), m.e(10)}), 1).isEmpty());
    QVERIFY(!dev.ecuAwake());
    QCOMPARE(m.ecu(bytes({m.e(0), m.e(0), m.e(1)}), 1), QByteArray(1, char(0x10)));
    QCOMPARE(hex(m.ecu(bytes({m.e(2), 0x08, 0x30}), 3)), hex(bytes({0xA5, 0x08, 0xCF})));
}

void TestSimDevice::stopDiscardsWhatIsNotSent() {
    SimConfig cfg;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    wake(m, cfg);
    m.ecu(bytes({m.e(2), 0x00}), 2);
    m.ecu(bytes({m.e(2), 0x01}), 2);
    m.ecu(bytes({m.e(4)}), 40, 200);
    QVERIFY(dev.streaming());
    line.send(ScriptedMonitor::frame(3, QByteArray(1, char(0x30)), m.txMask));
    const QByteArray rest = m.unmask(line.drain(50, 1000));
    QVERIFY(!dev.streaming());
    // Frames go on only until the stop byte reaches the ECU (~6 bytes in, one forwarded, the ECU's
    // latency), then the acknowledgement and silence.
    QVERIFY2(rest.size() <= 30 && rest.endsWith(char(0xCF)), qPrintable(hex(rest)));
    QVERIFY(line.drain(200, 500).isEmpty());
}

void TestSimDevice::activeTestsMoveTheEngine_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("direction"); // +1 the register byte rises, -1 it falls
    // Timing byte is 110 - degrees: more advance gives a smaller byte.
    QTest::newRow("timing +10") << 0x82 << 0x0A << 0x16 << -1;
    QTest::newRow("timing -10") << 0x82 << 0xF5 << 0x16 << +1;
    // Richer or leaner shows on the O2 sensor (mV / 10).
    QTest::newRow("injection 130 %") << 0x81 << 130 << 0x09 << +1;
    QTest::newRow("injection 70 %") << 0x81 << 70 << 0x09 << -1;
    QTest::newRow("IACV-AAC/V 80 %") << 0x84 << 160 << 0x17 << +1;
    QTest::newRow("IACV 5 %") << 0x85 << 10 << 0x17 << -1;
    QTest::newRow("coolant 110 C") << 0x80 << 160 << 0x08 << +1;
    QTest::newRow("fan I") << 0x93 << 1 << 0x1E << +1;
    QTest::newRow("EGR solenoid") << 0x8D << 1 << 0x1F << +1;
    QTest::newRow("fuel pump off") << 0x89 << 0 << 0x1E << -1;
}

void TestSimDevice::activeTestsMoveTheEngine() {
    QFETCH(int, id);
    QFETCH(int, value);
    QFETCH(int, reg);
    QFETCH(int, direction);
    SimConfig cfg;
    cfg.coolantStartC = 85; // warm: no fast idle, fans off
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    wake(m, cfg);

    // Mean of the register over one full O2 swing (1.3 s), so the swing itself averages out.
    auto sample = [&](bool stopAfter) {
        m.ecu(bytes({m.e(2), reg}), 2);
        line.send(ScriptedMonitor::frame(3, bytes({m.e(4)}), m.txMask));
        const QList<QByteArray> frames = framesIn(m.unmask(line.drain(1300, 1300)), 1);
        if (stopAfter) m.stop();
        double sum = 0;
        for (const QByteArray& f : frames)
            sum += uint8_t(f[0]);
        return frames.isEmpty() ? -1.0 : sum / frames.size();
    };
    const double before = sample(true);
    QCOMPARE(hex(m.ecu(bytes({m.e(3), id, value}), 3)), hex(bytes({0xF5, id, value})));
    line.advance(1500); // let the engine settle
    const double after = sample(false);
    QVERIFY2(direction > 0 ? after > before : after < before,
             qPrintable(QStringLiteral("before %1 after %2").arg(before).arg(after)));
    QCOMPARE(dev.activeTestValue(uint8_t(id)), value);
    // The stop byte ends the test: the value returns.
    QVERIFY(m.stop());
    line.advance(1500);
    const double again = sample(true);
    QVERIFY2(std::abs(again - before) < std::abs(after - before),
             qPrintable(QStringLiteral("before %1 again %2").arg(before).arg(again)));
}

void TestSimDevice::powerBalanceShowsEachCylinder() {
    SimConfig cfg;
    cfg.coolantStartC = 88;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    wake(m, cfg);

    // As the power balance does it: hold the idle valve, cut one cylinder, stream the speed.
    auto rpmWithCut = [&](int mask) {
        m.stop();
        m.ecu(bytes({m.e(3), 0x84, 60}), 3);
        if (mask) m.ecu(bytes({m.e(3), 0x88, mask}), 3);
        m.ecu(bytes({m.e(2), 0x00}), 2);
        m.ecu(bytes({m.e(2), 0x01}), 2);
        m.ecu(bytes({m.e(4)}), 4, 100);
        line.drain(2000, 2000); // settle
        return meanRpm(framesIn(m.unmask(line.drain(1000, 1000)), 2));
    };
    const double base = rpmWithCut(0);
    QVERIFY2(base > 700 && base < 900, qPrintable(QString::number(base)));
    QList<int> drops;
    for (int cyl = 1; cyl <= 6; ++cyl) {
        const double rpm = rpmWithCut(1 << (cyl - 1));
        drops << qRound(base - rpm);
        QVERIFY2(std::abs((base - rpm) - SimEngine::cylinderDrop(cyl)) < 25,
                 qPrintable(QStringLiteral("cylinder %1: %2 -> %3").arg(cyl).arg(base).arg(rpm)));
    }
    QList<int> sorted = drops;
    std::sort(sorted.begin(), sorted.end());
    QVERIFY2(std::adjacent_find(sorted.begin(), sorted.end(),
                                [](int a, int b) { return b - a < 10; }) == sorted.end(),
             "every cylinder must stand out from the others");
}

void TestSimDevice::faults_data() {
    QTest::addColumn<SimConfig>("config");
    QTest::addColumn<QString>("kind");
    SimConfig c;
    c.noisePerMille = 100;
    QTest::newRow("noise") << c << "noise";
    c = SimConfig();
    c.dropPerMille = 100;
    QTest::newRow("dropped bytes") << c << "drop";
    c = SimConfig();
    c.ecuSilentAfterFrames = 5;
    QTest::newRow("ECU falls silent") << c << "silent";
    c = SimConfig();
    c.ecuSilentAfterFrames = 0;
    QTest::newRow("ECU dead from the start") << c << "dead";
    c = SimConfig();
    c.adapterSilent = true;
    QTest::newRow("adapter does not answer") << c << "adapter";
    c = SimConfig();
    c.commandTable = SimConfig::wrongCommandTable();
    QTest::newRow("wrong command table") << c << "table";
    c = SimConfig();
    c.burstBytes = 4000;
    c.burstAfterMs = 100;
    QTest::newRow("burst of frames") << c << "burst";
    c.burstRandom = true;
    QTest::newRow("burst of noise") << c << "burst";
}

void TestSimDevice::faults() {
    QFETCH(SimConfig, config);
    QFETCH(QString, kind);
    SimDevice dev(config);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    if (kind == QLatin1String("adapter")) {
        QVERIFY(!m.identify());
        return;
    }
    QVERIFY2(m.identify(), qPrintable(m.error()));
    if (kind == QLatin1String("table")) {
        QCOMPARE(m.e(5), uint8_t(0x31));
        return;
    }
    const QByteArray w = m.ecu(bytes({m.e(0), m.e(0), m.e(1)}), 1);
    if (kind == QLatin1String("dead")) {
        QVERIFY(w.isEmpty());
        return;
    }
    QCOMPARE(w.size(), 1);
    m.ecu(bytes({m.e(2), 0x00}), 2);
    m.ecu(bytes({m.e(2), 0x01}), 2);
    m.ecu(bytes({m.e(2), 0x08}), 2);
    line.send(ScriptedMonitor::frame(3, bytes({m.e(4)}), m.txMask));
    if (kind == QLatin1String("burst")) {
        // Everything of the burst is due at one instant.
        QByteArray got;
        uint32_t tick = 0;
        for (int i = 0; i < 400 && got.size() < config.burstBytes; ++i) {
            line.advance(1);
            const QByteArray chunk = dev.read(line.now());
            if (chunk.size() >= config.burstBytes) {
                got = chunk;
                tick = line.now();
            }
        }
        QVERIFY2(got.size() >= config.burstBytes, qPrintable(QString::number(got.size())));
        QVERIFY(tick > 0);
        QVERIFY(m.stop());
        return;
    }
    const QByteArray raw = m.unmask(line.drain(300, 1000));
    const QList<QByteArray> frames = framesIn(raw, 3);
    if (kind == QLatin1String("silent")) {
        QCOMPARE(frames.size(), 5);
        QVERIFY(!dev.streaming());
        QVERIFY(!m.stop());
        return;
    }
    // Noise and drops: the line carries a different number of bytes than whole frames would,
    // but frames are still there to resynchronise on.
    QVERIFY(frames.size() > 10);
    QVERIFY2(raw.size() % 5 != 0 || frames.size() * 5 != raw.size(), qPrintable(hex(raw.left(60))));
    QVERIFY(m.stop());
}

void TestSimDevice::lineDroppedEndsAdapterSession() {
    SimConfig cfg;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    wake(m, cfg);
    m.ecu(bytes({m.e(2), 0x08}), 2);
    m.ecu(bytes({m.e(4)}), 12, 200);
    QVERIFY(dev.streaming());
    line.send(QByteArray::fromHex("55AA0305")); // half a frame, then the port closes
    dev.lineDropped(line.now());
    QVERIFY(dev.streaming()); // the car does not care
    line.advance(5000);
    // The reopened monitor starts with no masks: its plain stop byte reaches the ECU.
    line.send(ScriptedMonitor::frame(3, QByteArray(1, char(0x30))));
    const QByteArray got = line.drain(100, 1000);
    QVERIFY2(got.contains(char(0xCF)), qPrintable(hex(got)));
    QVERIFY(!dev.streaming());
    QVERIFY(m.identify());
}

void TestSimDevice::recorderSeesEveryExchange() {
    SimConfig cfg;
    SimDevice dev(cfg);
    QList<SimRecord> records;
    dev.setRecorder([&](const SimRecord& r) { records << r; });
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    wake(m, cfg);
    QCOMPARE(records.size(), 6); // cmd 1, identity, cmd 2, table, cmd 3, wake answer
    QVERIFY(!records[0].toMonitor);
    QVERIFY(records[1].toMonitor);
    QCOMPARE(records[1].bytes.size(), 11);
    QVERIFY(records[1].timeMs > records[0].timeMs);
    QVERIFY(records[4].what.contains(QStringLiteral("FF FF EF")));
    QVERIFY(records[5].what.contains(QStringLiteral("awake")));
}

void TestSimDevice::piecesKeepEveryByteInOrder_data() {
    QTest::addColumn<SimConfig>("config");
    QTest::newRow("engine") << configFor(SimProfile::Default, false);
    QTest::newRow("A/T") << configFor(SimProfile::AT, true);
}

void TestSimDevice::piecesKeepEveryByteInOrder() {
    QFETCH(SimConfig, config);
    SimDevice perMs(config);
    SimDevice pieces(config);
    Exchanges a(perMs), b(pieces);
    PieceLine line(perMs, pieces);
    // The whole conversation: replies, a stream and its stop, fault codes, active tests.
    runMonitorSession(line, config);
    if (QTest::currentTestFailed()) return;
    line.finish();
    QVERIFY(a.lines.size() > 30);
    // The same exchanges at the same times, every byte of them handed over, in order.
    QCOMPARE(b.lines, a.lines);
    QCOMPARE(line.fromB.size(), line.fromA.size());
}

void TestSimDevice::streamComesInFewPieces() {
    SimConfig cfg;
    SimDevice perMs(cfg);
    SimDevice pieces(cfg);
    Exchanges a(perMs), b(pieces);
    PieceLine line(perMs, pieces);
    ScriptedMonitor m(line);
    wake(m, cfg);
    m.ecu(bytes({m.e(2), 0x00}), 2);
    m.ecu(bytes({m.e(2), 0x01}), 2);
    m.ecu(bytes({m.e(4)}), 40, 200);
    QVERIFY(perMs.streaming() && pieces.streaming());
    const int piecesBefore = line.pieces;
    const qsizetype bytesBefore = line.fromB.size();
    line.drain(2000, 2000); // two seconds of stream
    const int streamPieces = line.pieces - piecesBefore;
    const qsizetype streamBytes = line.fromB.size() - bytesBefore;
    QVERIFY(m.stop());
    line.finish();
    QCOMPARE(b.lines, a.lines);
    QCOMPARE(line.fromB.size(), line.fromA.size());
    // A frame a piece, not a byte: each stream piece after the first ends with the start and
    // length bytes of the frame after it, so the frame in it is confirmed on arrival.
    QVERIFY(streamBytes > 1500);
    const QList<QByteArray> stream = line.pieceList.mid(piecesBefore + 1, streamPieces - 1);
    QVERIFY(!stream.isEmpty());
    int framed = 0;
    qsizetype shortest = streamBytes;
    for (const QByteArray& p : stream) {
        shortest = std::min(shortest, p.size());
        if (p.size() >= 2 && uint8_t(p[p.size() - 2]) == uint8_t(0xFF ^ cfg.rxMask))
            ++framed; // masked line
    }
    QVERIFY2(framed + 1 >= stream.size(),
             qPrintable(QStringLiteral("%1 of %2 pieces end with a frame start")
                            .arg(framed)
                            .arg(stream.size())));
    QVERIFY2(shortest >= 4, qPrintable(QStringLiteral("a piece of %1 bytes").arg(shortest)));
}

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_simdevice.moc"
