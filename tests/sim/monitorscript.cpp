/*
 * Drives a simulated monitor adapter over a virtual millisecond clock. InProcessLine reads the
 * device at m_now and moves that clock forward, so waiting costs no real time. ScriptedMonitor
 * frames requests as 0x55 0xAA, code, length and XOR-masked payload, and learns the serial,
 * firmware, both masks and a 32-byte command table in identify. Every later exchange depends on
 * that state, so identify must run first. runMonitorSession then plays a full session against a
 * SimConfig, each block ending with stop before the next begins.
 */
#include "monitorscript.h"

QByteArray InProcessLine::receive(int n, int timeoutMs) {
    // Bytes already waiting are taken first. The clock then advances 1 ms per step until n bytes
    // have arrived or timeoutMs steps have passed. The result can be longer than n if one read
    // delivers several bytes, or shorter on timeout.
    QByteArray got = m_dev.read(m_now);
    for (int waited = 0; got.size() < n && waited < timeoutMs; ++waited) {
        ++m_now;
        got += m_dev.read(m_now);
    }
    return got;
}

QByteArray InProcessLine::drain(int quietMs, int limitMs) {
    // Reading stops after quietMs empty milliseconds in a row, or after limitMs in total. Any byte
    // resets the quiet count, so drain(50, 2000) ends 50 ms after the last byte.
    QByteArray got = m_dev.read(m_now);
    int quiet = 0;
    for (int t = 0; t < limitMs && quiet < quietMs; ++t) {
        ++m_now;
        const QByteArray b = m_dev.read(m_now);
        quiet = b.isEmpty() ? quiet + 1 : 0;
        got += b;
    }
    return got;
}

void InProcessLine::advance(uint32_t ms) {
    m_now += ms;
}

// The two header bytes, the code and the length are never masked; only the payload is. The length
// is stored in a single byte.
QByteArray ScriptedMonitor::frame(uint8_t code, const QByteArray& payload, uint8_t mask) {
    QByteArray f;
    f.append(char(0x55));
    f.append(char(0xAA));
    f.append(char(code));
    f.append(char(uint8_t(payload.size())));
    for (char c : payload)
        f.append(char(uint8_t(c) ^ mask));
    return f;
}

QByteArray ScriptedMonitor::unmask(QByteArray bytes) const {
    // A zero mask leaves the bytes unchanged. XOR undoes itself, and the bytes are taken by value,
    // so the caller's array is not touched.
    if (rxMask)
        for (char& c : bytes)
            c = char(uint8_t(c) ^ rxMask);
    return bytes;
}

bool ScriptedMonitor::identify() {
    // Both masks are reset so the identity exchange goes unmasked. The drain discards bytes left
    // over from an earlier session.
    txMask = rxMask = 0;
    m_line.drain(50, 2000);
    m_line.send(frame(1, {}));
    const QByteArray id = m_line.receive(11, 400);
    // The 11 identity bytes are 8 of serial, then the firmware, the transmit mask and the receive
    // mask. Any other size fails with the count and a hex dump.
    if (id.size() != 11)
        return fail(QStringLiteral("identity: %1 bytes: %2").arg(id.size()).arg(hex(id)));
    serial = id.left(8);
    firmware = uint8_t(id[8]);
    txMask = uint8_t(id[9]);
    rxMask = uint8_t(id[10]);
    m_line.send(frame(2, {}));
    // The command table comes masked, so it can only be read once rxMask has been taken from the
    // identity.
    const QByteArray t = unmask(m_line.receive(32, 300));
    if (t.size() != 32) return fail(QStringLiteral("command table: %1 bytes").arg(t.size()));
    for (int i = 0; i < 32; ++i)
        table[size_t(i)] = uint8_t(t[i]);
    return true;
}

QByteArray ScriptedMonitor::ecu(const QByteArray& payload, int n, int timeoutMs) {
    // ECU requests use code 3 with the payload masked. The answer is unmasked and returned even if
    // it is short, so the caller checks the size.
    m_line.send(frame(3, payload, txMask));
    return unmask(m_line.receive(n, timeoutMs));
}

bool ScriptedMonitor::stop() {
    // The stop byte 0x30 is sent, and any 0xCF in the answer, drained until 100 ms of quiet,
    // counts as success.
    m_line.send(frame(3, QByteArray(1, char(0x30)), txMask));
    const QByteArray got = unmask(m_line.drain(100, 1500));
    return got.contains(char(0xCF));
}

QList<QByteArray> framesIn(const QByteArray& bytes, int length) {
    QList<QByteArray> frames;
    int i = 0;
    // The scan looks for 0xFF followed by the length byte and takes the next length bytes. On a
    // mismatch it moves one byte forward, and a partial frame at the end is dropped. Example with
    // length 6: FF 06 a b c d e f FF 06 a gives one frame.
    while (i + 2 + length <= bytes.size()) {
        if (uint8_t(bytes[i]) == 0xFF && uint8_t(bytes[i + 1]) == length) {
            frames.append(bytes.mid(i + 2, length));
            i += 2 + length;
        } else {
            ++i;
        }
    }
    return frames;
}

QString hex(const QByteArray& bytes) {
    // The output is upper case with spaces, for example "0A FF".
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

#include "sim/simprofiles.h"

#include <QTest>
#include <algorithm>

namespace {

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray b;
    // Only the low 8 bits of each int are kept.
    for (int v : list)
        b.append(char(uint8_t(v)));
    return b;
}

} // namespace

void runMonitorSession(MonitorLine& line, const SimConfig& cfg) {
    ScriptedMonitor m(line);
    const bool at = cfg.profile == SimProfile::AT;

    QVERIFY2(m.identify(), qPrintable(m.error()));
    QCOMPARE(m.serial, cfg.serial);
    QCOMPARE(m.firmware, cfg.firmware);
    QCOMPARE(m.txMask, cfg.txMask);
    QCOMPARE(m.rxMask, cfg.rxMask);
    // Non-zero masks make sure the masking path is really exercised.
    QVERIFY(m.txMask != 0 && m.rxMask != 0);
    QVERIFY(m.table == cfg.commandTable);
    QCOMPARE(m.e(5), uint8_t(0x30));

    // Wake-up.
    QByteArray r = m.ecu(bytes({m.e(0), m.e(0), at ? m.e(10) : m.e(1)}), 3, 400);
    // Three bytes are requested but exactly one byte is expected, so the read runs to its timeout.
    // The hex comparison shows both sides when it fails.
    QCOMPARE(hex(r), hex(QByteArray(1, char(at ? 0x15 : 0x10))));

    // Part number.
    const QString part = simprofile::partNumberText(cfg);
    if (!at) {
        r = m.ecu(bytes({m.e(6), m.e(4)}), 25);
        QCOMPARE(r.size(), 25);
        QCOMPARE(uint8_t(r[0]), uint8_t(0x2F));
        QCOMPARE(uint8_t(r[1]), uint8_t(0xFF));
        QCOMPARE(uint8_t(r[2]), uint8_t(0x16));
        // Bytes 20 to 24 of the 25-byte answer are the part number's tail.
        QCOMPARE(QStringLiteral("23710-") + QString::fromLatin1(r.mid(20, 5)), part);
    } else {
        r = m.ecu(bytes({m.e(6), m.e(4)}), 30, 500);
        QVERIFY2(r.size() >= 30, qPrintable(hex(r)));
        QCOMPARE(uint8_t(r[0]), uint8_t(0x2F));
        QCOMPARE(uint8_t(r[1]), uint8_t(0xFF));
        // r[2] is a count n. The shown text is r[3] as hex, a dash, then n - 1 characters; for n =
        // 5 and r[3] = 0x12 that is "12-" followed by 4 characters.
        const int n = uint8_t(r[2]);
        const QString shown = QString::fromLatin1(r.mid(3, 1).toHex().toUpper()) +
                              QLatin1Char('-') + QString::fromLatin1(r.mid(4, n - 1));
        QCOMPARE(shown, part);
    }
    QVERIFY(m.stop());

    // Register probes with the stop byte: 0xA5, register or 0xFE, then the stop acknowledgement.
    const std::vector<uint8_t> supported = simprofile::supportedRegisters(cfg);
    // The registers probed are 0 to 17 for AT and 0 to 0x23 otherwise. The stop byte in each
    // request is acknowledged with 0xCF within the same three-byte answer.
    const int last = at ? 17 : 0x23;
    for (int reg = 0; reg <= last; ++reg) {
        r = m.ecu(bytes({m.e(2), reg, 0x30}), 3, at ? 500 : 400);
        const bool yes = std::find(supported.begin(), supported.end(), reg) != supported.end();
        QVERIFY2(r.size() == 3, qPrintable(QStringLiteral("register %1: %2").arg(reg).arg(hex(r))));
        QCOMPARE(hex(r), hex(bytes({0xA5, yes ? reg : 0xFE, 0xCF})));
    }

    // Capacity.
    if (!at) {
        int count = 0;
        for (uint8_t reg : supported) {
            // Registers are added without a stop between them until the first 0xFE refusal. The
            // accepted count must equal the smaller of the capacity and the number of supported
            // registers.
            r = m.ecu(bytes({m.e(2), reg}), 2);
            QCOMPARE(r.size(), 2);
            QCOMPARE(uint8_t(r[0]), uint8_t(0xA5));
            if (uint8_t(r[1]) == 0xFE) break;
            ++count;
        }
        QCOMPARE(count, std::min<int>(cfg.requestCapacity, int(supported.size())));
    } else {
        r = m.ecu(bytes({m.e(11), m.e(4)}), 60, 1000);
        QVERIFY(r.size() >= 60);
        // The byte after the first 0xFF is the frame length.
        const int ff = int(r.indexOf(char(0xFF)));
        QVERIFY(ff >= 0 && ff + 1 < r.size());
        QCOMPARE(int(uint8_t(r[ff + 1])), cfg.atFrameLength);
    }
    QVERIFY(m.stop());

    // A stream of a few registers, decoded the way the monitor would.
    if (!at) {
        const QByteArray regs = bytes({0x00, 0x01, 0x08, 0x0C, 0x14, 0x15});
        for (char reg : regs) {
            r = m.ecu(bytes({m.e(2), uint8_t(reg)}), 2);
            QCOMPARE(hex(r), hex(bytes({0xA5, uint8_t(reg)})));
        }
        // Each 6-byte frame has a 2-byte header, so 80 bytes hold up to 10 frames. At least 8 must
        // be complete, since the stream may start mid-frame.
        r = m.ecu(bytes({m.e(4)}), 8 * 10, 1000);
        const QList<QByteArray> frames = framesIn(r, 6);
        QVERIFY2(frames.size() >= 8, qPrintable(hex(r)));
        for (const QByteArray& f : frames) {
            // The stream is decoded as follows: rpm is a 16-bit value times 12.5 (0x0040 gives
            // 800), coolant is the byte minus 50, battery is the byte times 0.08 (175 gives 14.0
            // V), and injection is a 16-bit value divided by 100.
            const double rpm = (uint8_t(f[0]) * 256 + uint8_t(f[1])) * 12.5;
            const int coolant = uint8_t(f[2]) - 50;
            const double battery = uint8_t(f[3]) * 0.08;
            const double inj = (uint8_t(f[4]) * 256 + uint8_t(f[5])) / 100.0;
            QVERIFY2(rpm > 600 && rpm < 1400, qPrintable(QString::number(rpm)));
            QVERIFY(coolant > -10 && coolant < 100);
            QVERIFY(battery > 13.0 && battery < 15.0);
            QVERIFY(inj > 1.0 && inj < 5.0);
        }
    } else {
        r = m.ecu(bytes({m.e(11), m.e(4)}), 5 * (cfg.atFrameLength + 2), 1000);
        const QList<QByteArray> frames = framesIn(r, cfg.atFrameLength);
        QVERIFY2(frames.size() >= 4, qPrintable(hex(r)));
        // The block holds the registers the ECU answers, in register order.
        std::vector<uint8_t> regs;
        for (uint8_t reg : simprofile::supportedRegisters(cfg))
            if (reg <= 17) regs.push_back(reg);
        // This lambda hides the profile flag at. It returns the byte at reg's position in regs, or
        // -1 if reg is not in the block; the rpm there is that byte times 32.
        auto at = [&](const QByteArray& f, uint8_t reg) {
            const auto it = std::find(regs.begin(), regs.end(), reg);
            return it == regs.end() ? -1 : int(uint8_t(f[int(it - regs.begin())]));
        };
        for (const QByteArray& f : frames) {
            QCOMPARE(at(f, 13), 0x83); // selector N-P
            const int rpm = at(f, 6) * 32;
            QVERIFY2(rpm > 500 && rpm < 1500, qPrintable(QString::number(rpm)));
        }
    }
    QVERIFY(m.stop());
    // The line must then stay quiet for 100 ms, checked within 400 ms.
    QVERIFY2(line.drain(100, 400).isEmpty(), "the ECU kept talking after the stop");

    // Fault codes: read, clear, read again.
    const std::vector<SimFaultCode> faults = simprofile::faultCodes(cfg);
    QByteArray pairs;
    for (const SimFaultCode& f : faults)
        pairs += bytes({f.code, f.count});
    // An empty fault list is answered as the pair 55 00. After the clear (one byte back), the
    // second read expects only that pair.
    if (pairs.isEmpty()) pairs = bytes({0x55, 0x00});
    r = m.ecu(bytes({m.e(7), m.e(4)}), 3 + int(pairs.size()));
    QCOMPARE(r.size(), 3 + int(pairs.size()));
    // The answer is one leading byte that is not 0xFF, then 0xFF, the length of the pairs, and the
    // code and count pairs.
    QVERIFY(uint8_t(r[0]) != 0xFF);
    QCOMPARE(hex(r.mid(1)), hex(bytes({0xFF, int(pairs.size())}) + pairs));
    QVERIFY(m.stop());
    r = m.ecu(bytes({m.e(8), m.e(4)}), 1);
    QCOMPARE(r.size(), 1);
    QVERIFY(m.stop());
    r = m.ecu(bytes({m.e(7), m.e(4)}), 5);
    QCOMPARE(hex(r.mid(1)), hex(bytes({0xFF, 0x02, 0x55, 0x00})));
    QVERIFY(m.stop());

    // Active tests.
    const std::vector<uint8_t> refused = simprofile::refusedTests(cfg);
    if (!at) {
        // Coolant override to 50 C shows up in the stream that follows.
        r = m.ecu(bytes({m.e(3), 0x80, 100}), 3);
        QCOMPARE(hex(r), hex(bytes({0xF5, 0x80, 100})));
        r = m.ecu(bytes({m.e(2), 0x08}), 2);
        QCOMPARE(hex(r), hex(bytes({0xA5, 0x08})));
        r = m.ecu(bytes({m.e(4)}), 3 * 3, 500);
        const QList<QByteArray> frames = framesIn(r, 1);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(int(uint8_t(frames.last()[0])), 100);
        QVERIFY(m.stop());
        QVERIFY(!refused.empty());
        // A refused test comes back as F5 FE.
        r = m.ecu(bytes({m.e(3), refused.front(), 1}), 3);
        QCOMPARE(r.size(), 3);
        QCOMPARE(uint8_t(r[0]), uint8_t(0xF5));
        QCOMPARE(uint8_t(r[1]), uint8_t(0xFE));
    } else {
        // The AT profile refuses the 0x80 override too.
        r = m.ecu(bytes({m.e(3), 0x80, 100}), 3);
        QCOMPARE(r.size(), 3);
        QCOMPARE(uint8_t(r[1]), uint8_t(0xFE));
    }
}
