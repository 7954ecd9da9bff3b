// Whatever the monitor side sends, the model does not crash and answers the next valid frame.

#include "monitorscript.h"
#include "sim/simdevice.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray randomBytes(quint32 seed, int n) {
    QRandomGenerator g(seed);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = char(g.bounded(256));
    return b;
}

QByteArray identityOf(const SimConfig& c) {
    QByteArray id = c.serial;
    id.append(char(c.firmware));
    id.append(char(c.txMask));
    id.append(char(c.rxMask));
    return id;
}

QByteArray three(uint8_t a, uint8_t b, uint8_t c) {
    QByteArray r;
    r.append(char(a));
    r.append(char(b));
    r.append(char(c));
    return r;
}

} // namespace

class TestSimRobust : public QObject {
    Q_OBJECT

  private slots:
    void resynchronises_data();
    void resynchronises();
    void pacedPayloadBytesStillMakeAFrame_data();
    void pacedPayloadBytesStillMakeAFrame();
    void survivesRandomTraffic_data();
    void survivesRandomTraffic();
};

void TestSimRobust::resynchronises_data() {
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<int>("gapMs"); // quiet time before the valid frame
    QTest::newRow("random bytes") << randomBytes(7, 1000) << 1100;
    QTest::newRow("truncated frame") << QByteArray::fromHex("55AA03050102") << 1100;
    QTest::newRow("truncated header") << QByteArray::fromHex("55AA") << 0;
    QTest::newRow("header without length") << QByteArray::fromHex("55AA03") << 1100;
    QTest::newRow("length 252 of random payload")
        << QByteArray::fromHex("55AA03FC") + randomBytes(11, 252) << 0;
    QTest::newRow("length 252 of 0x55 0xAA")
        << QByteArray::fromHex("55AA03FC") + QByteArray::fromHex("55AA").repeated(126) << 0;
    QTest::newRow("length 253 is no frame") << QByteArray::fromHex("55AA03FD010203") << 0;
    QTest::newRow("length 255 is no frame") << QByteArray::fromHex("55AA02FF") << 0;
    QTest::newRow("codes 0 and 5") << QByteArray::fromHex("55AA000055AA0501") << 0;
    QTest::newRow("run of 0x55") << QByteArray(40, char(0x55)) << 0;
    QTest::newRow("0xAA without 0x55") << QByteArray::fromHex("AAAA01AA0100") << 0;
    QTest::newRow("command 4 with a byte") << QByteArray::fromHex("55AA04010A") << 0;
    QTest::newRow("empty write") << QByteArray() << 0;
}

void TestSimRobust::resynchronises() {
    QFETCH(QByteArray, garbage);
    QFETCH(int, gapMs);
    SimConfig cfg;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    line.send(garbage);
    line.drain(20, 200);
    line.advance(uint32_t(gapMs));
    line.send(ScriptedMonitor::frame(1, {}));
    const QByteArray got = line.receive(11, 400);
    QCOMPARE(hex(got), hex(identityOf(cfg)));
}

void TestSimRobust::pacedPayloadBytesStillMakeAFrame_data() {
    QTest::addColumn<int>("gapMs");
    QTest::newRow("60 ms") << 60;
    QTest::newRow("315 ms") << 315;
    QTest::newRow("400 ms") << 400;
}

void TestSimRobust::pacedPayloadBytesStillMakeAFrame() {
    // The A/T profile writes the header at once and each payload byte on its own.
    QFETCH(int, gapMs);
    SimConfig cfg;
    cfg.profile = SimProfile::AT;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    QVERIFY(m.identify());
    const QByteArray f = ScriptedMonitor::frame(3, three(m.e(0), m.e(0), m.e(10)), m.txMask);
    line.send(f.left(4));
    for (int i = 4; i < f.size(); ++i) {
        line.advance(uint32_t(gapMs));
        line.send(f.mid(i, 1));
    }
    QCOMPARE(hex(m.unmask(line.receive(1, 400))), QStringLiteral("15"));
}

void TestSimRobust::survivesRandomTraffic_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("awake");
    for (quint32 seed = 1; seed <= 12; ++seed)
        QTest::addRow("seed %u%s", seed, seed % 2 ? ", ECU awake" : "") << seed << bool(seed % 2);
}

void TestSimRobust::survivesRandomTraffic() {
    QFETCH(quint32, seed);
    QFETCH(bool, awake);
    SimConfig cfg;
    cfg.seed = seed;
    SimDevice dev(cfg);
    InProcessLine line(dev);
    ScriptedMonitor m(line);
    QVERIFY(m.identify());
    if (awake) m.ecu(three(m.e(0), m.e(0), m.e(1)), 1);

    // Random writes: sizes, times, and now and then a well-formed pass-through of random bytes,
    // which an awake ECU may well take for requests.
    QRandomGenerator g(seed);
    for (int i = 0; i < 400; ++i) {
        QByteArray chunk = randomBytes(g.generate(), int(g.bounded(1, 80)));
        if (g.bounded(4) == 0)
            chunk = ScriptedMonitor::frame(3, randomBytes(g.generate(), int(g.bounded(1, 253))),
                                           m.txMask);
        line.send(chunk);
        line.advance(g.bounded(30));
        dev.read(line.now());
    }
    // That was more than 9600 bit/s can carry: let the line catch up, then stay quiet past the
    // frame timeout.
    line.advance(60000);
    dev.read(line.now());
    // Whatever the ECU is doing now, the adapter answers command 1 with its identity in one piece.
    line.send(ScriptedMonitor::frame(1, {}));
    const QByteArray got = line.drain(200, 3000);
    QVERIFY2(got.contains(identityOf(cfg)), qPrintable(hex(got.left(80))));
}

QTEST_GUILESS_MAIN(TestSimRobust)
#include "tst_simrobust.moc"
