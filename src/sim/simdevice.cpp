/*
 * Simulates, in software, a serial adapter with an ECU behind it, for a monitor that writes bytes
 * and polls with millisecond ticks. write passes each monitor byte, one byte time apart, to the
 * adapter's frame parser. A complete frame either gets an identity or command-table reply from the
 * adapter, or hands its payload to the ECU state machine, which answers, builds a request list or
 * starts a repeating stream. Every outgoing byte is queued with the microsecond at which it
 * becomes readable. read returns the bytes that are due, and pump creates stream frames on demand
 * up to the time asked.
 */
#include "simdevice.h"

#include "simengine.h"
#include "simprofiles.h"

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>

namespace {

// Upper-case two-digit hex separated by spaces. Past limit the rest is summarised: 70 bytes give
// 64 pairs, then " ... (70 bytes)".
QString hexBytes(const QByteArray& bytes, int limit = 64) {
    QString s;
    const int n = std::min<int>(int(bytes.size()), limit);
    for (int i = 0; i < n; ++i) {
        if (i) s += QLatin1Char(' ');
        s += QStringLiteral("%1").arg(uint8_t(bytes[i]), 2, 16, QLatin1Char('0')).toUpper();
    }
    if (bytes.size() > n) s += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    return s;
}

// toUpper also turns the prefix into "0X"; the replace brings back the lower-case x, so 171 prints
// as 0xAB.
QString hexByte(uint8_t b) {
    return QStringLiteral("0x%1")
        .arg(b, 2, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// Some answers start with the request byte inverted; never 0xFF, which would look like a frame.
uint8_t echoOf(uint8_t command) {
    // Example: command 0x12 gives 0xED; command 0x00 would give 0xFF and is sent as 0x00 instead.
    const uint8_t e = uint8_t(command ^ 0xFF);
    return e == 0xFF ? 0x00 : e;
}

constexpr uint8_t kStop = 0x30;
// Two seconds: pump never starts a frame more than this far before the time it is asked to reach.
constexpr int64_t kMaxBacklogUs = 2'000'000; // a caller that stops reading loses older frames

} // namespace

struct SimDevice::Impl {
    // cfg and rng are declared before engine, so both are ready when the engine is built from
    // them. A silence limit of zero frames makes the ECU dead from the start.
    explicit Impl(const SimConfig& c) : cfg(c), rng(c.seed), engine(cfg, rng) {
        for (uint8_t r : simprofile::supportedRegisters(cfg))
            supported.insert(r);
        for (uint8_t t : simprofile::refusedTests(cfg))
            refused.insert(t);
        faults = simprofile::faultCodes(cfg);
        if (cfg.ecuSilentAfterFrames == 0) dead = true;
    }

    SimConfig cfg;
    std::mt19937 rng;
    SimEngine engine;
    std::function<void(const SimRecord&)> recorder;

    // Clock: the caller's 32-bit ticks extended to 64-bit microseconds.
    bool haveTime = false;
    // lastMs is the last tick accepted; nowUs only moves forward, and originUs is the first tick,
    // used as the engine's time zero.
    uint32_t lastMs = 0;
    int64_t nowUs = 0;
    int64_t originUs = 0;

    struct Out {
        // Microsecond at which read may hand this byte over.
        int64_t due;
        uint8_t byte;
        // Marks stream bytes, so stopAll can remove the unsent ones without touching replies.
        bool stream;
    };
    std::deque<Out> out;
    int64_t lineFreeUs = 0; // adapter -> monitor line busy until
    int64_t inFreeUs = 0;   // monitor -> adapter line busy until

    // Adapter.
    enum class Rx { Sync0, Sync1, Code, Len, Payload } rx = Rx::Sync0;
    QByteArray frame;
    // Payload bytes still expected for the frame being parsed.
    int want = 0;
    // Arrival time of the last monitor byte, used for the frame timeout.
    int64_t lastInUs = 0;
    // Set after the identity reply; from then on outgoing bytes are XORed with rxMask and payloads
    // are unmasked with txMask.
    bool masksOn = false;

    // ECU.
    enum class Ecu { Idle, Wake1, Wake2, Register, TestId, TestValue } es = Ecu::Idle;
    enum class Pending { None, PartNumber, FaultRead, FaultClear, AtBlock } pending = Pending::None;
    enum class Stream { None, Engine, At, PartNumber } stream = Stream::None;
    bool awake = false;
    bool dead = false;
    // Holds the test id between its id byte and its value byte.
    uint8_t testId = 0;
    // Registers accepted so far, in the order they appear in an engine stream frame.
    std::vector<uint8_t> list;
    std::set<uint8_t> supported;
    std::set<uint8_t> refused;
    std::vector<SimFaultCode> faults;
    // Last accepted value per active test; activeTestValue reports -1 for ids never accepted.
    std::map<uint8_t, uint8_t> lastTestValue;
    // Earliest start of the next stream frame.
    int64_t nextFrameUs = 0;
    uint64_t frames = 0;
    // One burst per stream start, sent before the first frame that begins at or after burstAtUs.
    bool burstPending = false;
    int64_t burstAtUs = 0;

    // Callers use indices 0 to 11 of cfg.commandTable.
    uint8_t entry(int i) const { return cfg.commandTable[size_t(i)]; }
    // At least 1 µs, so time always advances even when byteTimeUs is zero or negative.
    int64_t byteUs() const { return std::max<int64_t>(1, cfg.byteTimeUs); }

    // Example: the first call with 1000 ms sets now to 1,000,000 µs; a call with 1005 adds 5000.
    // The signed difference handles wrap-around: lastMs 0xFFFFFFFE followed by 3 gives a delta of
    // 5, so 5000 µs are added.
    int64_t toUs(uint32_t ms) {
        if (!haveTime) {
            haveTime = true;
            lastMs = ms;
            nowUs = int64_t(ms) * 1000;
            originUs = nowUs;
            lineFreeUs = inFreeUs = lastInUs = nowUs;
            return nowUs;
        }
        const int32_t delta = int32_t(ms - lastMs);
        if (delta > 0) { // a tick from the past is taken as "now"
            nowUs += int64_t(delta) * 1000;
            lastMs = ms;
        }
        return nowUs;
    }

    void record(int64_t atUs, bool toMonitor, const QByteArray& bytes, const QString& what) {
        if (recorder) recorder(SimRecord{double(atUs) / 1000.0, toMonitor, bytes, what});
    }

    // Put bytes on the adapter -> monitor line from `at` on, after whatever is still going out.
    void send(int64_t at, const QByteArray& bytes, const QString& what, bool isStream = false) {
        // Example: at 100, line free at 150, 100 µs per byte. t starts at 150, the first byte is
        // due at 250 and the second at 350; 250 is the time recorded.
        int64_t t = std::max(at, lineFreeUs);
        const int64_t first = t + byteUs();
        QByteArray wire;
        int noise = 0, dropped = 0;
        std::uniform_int_distribution<int> perMille(0, 999);
        std::uniform_int_distribution<int> anyByte(0, 255);
        auto put = [&](uint8_t b) {
            t += byteUs();
            const uint8_t w = masksOn ? uint8_t(b ^ cfg.rxMask) : b;
            out.push_back(Out{t, w, isStream});
            wire.append(char(w));
        };
        for (char c : bytes) {
            // Noise is an extra random byte put in before the real one; both noise and drops apply
            // only to stream bytes.
            if (isStream && cfg.noisePerMille > 0 && perMille(rng) < cfg.noisePerMille) {
                put(uint8_t(anyByte(rng)));
                ++noise;
            }
            if (isStream && cfg.dropPerMille > 0 && perMille(rng) < cfg.dropPerMille) {
                t += byteUs(); // the line time passes, the byte never arrives
                ++dropped;
                continue;
            }
            put(uint8_t(c));
        }
        // The line stays busy until the last byte, so the next send queues behind it.
        lineFreeUs = t;
        QString note = what;
        if (noise) note += QStringLiteral(" (+%1 noise)").arg(noise);
        if (dropped) note += QStringLiteral(" (%1 dropped)").arg(dropped);
        record(first, true, wire, note);
    }

    // ---------------------------------------------------------------------------------------
    // Stream generation.

    bool streamLive() const { return stream != Stream::None && !dead; }

    QByteArray frameBytes() {
        QByteArray f;
        f.append(char(0xFF));
        switch (stream) {
        case Stream::Engine:
            // Engine frame: 0xFF, a count, then one value per requested register in list order.
            f.append(char(uint8_t(list.size())));
            for (uint8_t reg : list)
                f.append(char(engine.registerByte(reg)));
            break;
        case Stream::At: {
            // The block carries the registers this ECU answers, in register order, and is
            // padded to its fixed length: the monitor lays its frame out the same way from the
            // registers its probes found.
            f.append(char(uint8_t(cfg.atFrameLength)));
            int n = 0;
            for (uint8_t r : simprofile::supportedRegisters(cfg)) {
                // Registers above 17 are skipped and at most atFrameLength are taken. Example:
                // supported {1, 3, 20} with length 4 gives values for 1 and 3, then two zeros.
                if (r > 17 || n >= cfg.atFrameLength) continue;
                f.append(char(engine.atByte(r)));
                ++n;
            }
            for (; n < cfg.atFrameLength; ++n)
                f.append(char(0));
            break;
        }
        case Stream::PartNumber: {
            const QByteArray data = simprofile::partNumberData(cfg);
            f.append(char(uint8_t(data.size())));
            f.append(data);
            break;
        }
        case Stream::None:
            break;
        }
        return f;
    }

    void pump(int64_t until) {
        // Each pass builds one frame. The loop stops once the line is busy past until, or once the
        // stream ends.
        while (streamLive() && lineFreeUs <= until) {
            int64_t start = std::max(nextFrameUs, lineFreeUs);
            // A caller that comes back after a long pause gets only recent frames: with until at
            // 10 s and the next frame due at 1 s, the frame starts at 8 s.
            if (until - start > kMaxBacklogUs) start = until - kMaxBacklogUs;
            // The engine is moved to the frame's start, in seconds since the first tick, so the
            // values carry that time.
            engine.advanceTo(double(start - originUs) / 1e6);
            const QByteArray f = frameBytes();
            // The burst goes out before the frame due at or after its time, and the frame queues
            // behind it.
            if (burstPending && start >= burstAtUs) {
                burstPending = false;
                emitBurst(start, f);
            }
            send(start, f,
                 stream == Stream::PartNumber ? QStringLiteral("part number frame")
                                              : QStringLiteral("stream frame"),
                 true);
            ++frames;
            // The next frame starts one frame gap after this frame's last byte.
            nextFrameUs = lineFreeUs + int64_t(cfg.frameGapMs) * 1000;
            // After the configured number of frames the ECU stops for good: nothing it receives is
            // acted on again.
            if (cfg.ecuSilentAfterFrames > 0 && frames >= uint64_t(cfg.ecuSilentAfterFrames)) {
                dead = true;
                stream = Stream::None;
                record(lineFreeUs, true, {}, QStringLiteral("ECU fell silent"));
            }
        }
    }

    // Thousands of bytes at the same instant, as when a driver hands over everything it has piled
    // up.
    void emitBurst(int64_t at, const QByteArray& frameTemplate) {
        // All burst bytes share one due time, so a single read returns them together.
        const int64_t due = std::max(at, lineFreeUs) + byteUs();
        std::uniform_int_distribution<int> anyByte(0, 255);
        QByteArray wire;
        for (int i = 0; i < cfg.burstBytes; ++i) {
            uint8_t b = cfg.burstRandom || frameTemplate.isEmpty()
                            ? uint8_t(anyByte(rng))
                            : uint8_t(frameTemplate[i % frameTemplate.size()]);
            if (masksOn) b ^= cfg.rxMask;
            out.push_back(Out{due, b, true});
            wire.append(char(b));
        }
        lineFreeUs = due;
        record(due, true, wire, QStringLiteral("burst of %1 bytes").arg(cfg.burstBytes));
    }

    void startStream(Stream kind, int64_t at) {
        stream = kind;
        nextFrameUs = at;
        // Part-number streams never get a burst.
        if (cfg.burstBytes > 0 && kind != Stream::PartNumber) {
            burstPending = true;
            burstAtUs = at + int64_t(cfg.burstAfterMs) * 1000;
        }
    }

    // ---------------------------------------------------------------------------------------
    // ECU.

    int64_t replyAt(int64_t at) const { return at + int64_t(cfg.ecuLatencyMs) * 1000; }

    void stopAll(int64_t at) {
        if (streamLive()) {
            // What is not on the wire yet is never sent.
            while (!out.empty() && out.back().stream && out.back().due > at)
                out.pop_back();
            // The line is free after the last byte still queued, or at the stop itself, so the
            // acknowledgement follows at once.
            lineFreeUs = out.empty() ? std::min(lineFreeUs, at) : out.back().due;
        }
        stream = Stream::None;
        burstPending = false;
        list.clear();
        pending = Pending::None;
        engine.stopTests();
        // The acknowledgement is sent even when no stream was running.
        send(replyAt(at), QByteArray(1, char(0xCF)), QStringLiteral("ECU: stop acknowledged"));
    }

    void registerRequest(uint8_t reg, int64_t at) {
        QByteArray r(1, char(0xA5));
        // A register is accepted only if it is supported and the list has room; a refusal puts
        // 0xFE where the register would be, and the log tells the two cases apart.
        if (supported.count(reg) && int(list.size()) < cfg.requestCapacity) {
            list.push_back(reg);
            r.append(char(reg));
            send(replyAt(at), r, QStringLiteral("ECU: register %1 accepted").arg(hexByte(reg)));
        } else {
            r.append(char(0xFE));
            send(replyAt(at), r,
                 supported.count(reg)
                     ? QStringLiteral("ECU: register %1 refused, request list full")
                           .arg(hexByte(reg))
                     : QStringLiteral("ECU: register %1 not supported").arg(hexByte(reg)));
        }
    }

    void activeTest(uint8_t id, uint8_t value, int64_t at) {
        QByteArray r(1, char(0xF5));
        // The refused set is checked before the engine; the value is remembered only when the test
        // starts.
        if (!refused.count(id) && engine.startTest(id, value)) {
            lastTestValue[id] = value;
            r.append(char(id));
            r.append(char(value));
            send(replyAt(at), r,
                 QStringLiteral("ECU: active test %1 value %2 accepted")
                     .arg(hexByte(id), hexByte(value)));
        } else {
            r.append(char(0xFE));
            r.append(char(id));
            send(replyAt(at), r, QStringLiteral("ECU: active test %1 refused").arg(hexByte(id)));
        }
    }

    void execute(int64_t at) {
        // Clearing pending first means each command byte is executed once.
        const Pending p = pending;
        pending = Pending::None;
        switch (p) {
        case Pending::PartNumber:
            if (cfg.profile == SimProfile::AT) {
                // The A/T ECU repeats its answer until it is told to stop.
                send(replyAt(at), QByteArray(1, char(0x2F)), QStringLiteral("ECU: part number"));
                // The repeated part-number frames start as soon as the 0x2F byte has left.
                startStream(Stream::PartNumber, lineFreeUs);
            } else {
                QByteArray r;
                r.append(char(0x2F));
                r.append(char(0xFF));
                const QByteArray data = simprofile::partNumberData(cfg);
                r.append(char(uint8_t(data.size())));
                r.append(data);
                send(replyAt(at), r, QStringLiteral("ECU: part number"));
            }
            break;
        case Pending::FaultRead: {
            QByteArray r(1, char(echoOf(entry(7))));
            QByteArray pairs;
            for (const SimFaultCode& f : faults) {
                pairs.append(char(f.code));
                pairs.append(char(f.count));
            }
            // With no stored codes the fixed pair 0x55 0x00 is sent.
            if (pairs.isEmpty()) pairs = QByteArray("\x55\x00", 2);
            // 254 bytes (127 pairs) at most, so the length fits in one byte.
            pairs = pairs.left(254);
            r.append(char(0xFF));
            r.append(char(uint8_t(pairs.size())));
            r.append(pairs);
            send(replyAt(at), r,
                 faults.empty() ? QStringLiteral("ECU: fault codes, none stored")
                                : QStringLiteral("ECU: %1 fault code(s)").arg(faults.size()));
            break;
        }
        case Pending::FaultClear:
            faults.clear();
            send(replyAt(at), QByteArray(1, char(echoOf(entry(8)))),
                 QStringLiteral("ECU: fault codes cleared"));
            break;
        case Pending::AtBlock:
            startStream(Stream::At, replyAt(at));
            break;
        case Pending::None:
            // With nothing pending, a non-empty request list starts the engine stream; an empty
            // list does nothing.
            if (!list.empty()) startStream(Stream::Engine, replyAt(at));
            break;
        }
    }

    void wakeAnswer(uint8_t code, int64_t at) {
        awake = true;
        QByteArray r;
        // When configured, two zero bytes come before the answer code.
        if (cfg.wakeWithZeros) r.append(QByteArray(2, '\0'));
        r.append(char(code));
        send(replyAt(at), r, QStringLiteral("ECU: awake"));
    }

    void ecuByte(uint8_t b, int64_t at) {
        // Catching the stream up first means the ECU state, including a silence reached meanwhile,
        // is correct for this byte.
        pump(at);
        if (dead) return;
        if (stream != Stream::None) {
            // A streaming ECU listens for the stop byte only.
            if (b == kStop) {
                es = Ecu::Idle;
                stopAll(at);
            }
            return;
        }
        switch (es) {
        case Ecu::Idle:
            break;
        case Ecu::Wake1:
            if (b == entry(0)) {
                es = Ecu::Wake2;
                return;
            }
            es = Ecu::Idle;
            // Falling out of the switch sends the byte to the command dispatch below.
            break; // not a wake-up after all: take the byte as a command
        case Ecu::Wake2:
            es = Ecu::Idle;
            if (b == entry(0)) {
                es = Ecu::Wake2; // a longer run of lead bytes
                return;
            }
            // The second wake byte and the answer code depend on the profile; any other byte ends
            // the wake-up with no reply.
            if (cfg.profile != SimProfile::AT && b == entry(1))
                wakeAnswer(0x10, at);
            else if (cfg.profile == SimProfile::AT && b == entry(10))
                wakeAnswer(0x15, at);
            return;
        case Ecu::Register:
            es = Ecu::Idle;
            registerRequest(b, at);
            return;
        case Ecu::TestId:
            testId = b;
            es = Ecu::TestValue;
            return;
        case Ecu::TestValue:
            es = Ecu::Idle;
            activeTest(testId, b, at);
            return;
        }

        if (b == entry(0)) {
            es = Ecu::Wake1;
            return;
        }
        // When a wake-up is required, an ECU that is not awake ignores everything except a lead
        // byte.
        if (!awake && cfg.requireWakeup) return;
        // Register and test bytes open a multi-byte command; part number, fault read, fault clear
        // and the A/T block only mark what entry(4) will run; entry(4) runs it.
        if (b == kStop)
            stopAll(at);
        else if (b == entry(2))
            es = Ecu::Register;
        else if (b == entry(3))
            es = Ecu::TestId;
        else if (b == entry(6))
            pending = Pending::PartNumber;
        else if (b == entry(7))
            pending = Pending::FaultRead;
        else if (b == entry(8))
            pending = Pending::FaultClear;
        else if (b == entry(11) && cfg.profile == SimProfile::AT)
            pending = Pending::AtBlock;
        else if (b == entry(4))
            execute(at);
    }

    // ---------------------------------------------------------------------------------------
    // Adapter.

    void frameDone(int64_t at) {
        // Frame layout: 0x55, 0xAA, code, length, payload.
        const uint8_t code = uint8_t(frame[2]);
        const QByteArray payload = frame.mid(4);
        QString what;
        switch (code) {
        case 1:
            what = QStringLiteral("cmd 1: identify");
            break;
        case 2:
            what = QStringLiteral("cmd 2: command table");
            break;
        case 3:
            what = QStringLiteral("cmd 3: to ECU");
            break;
        default:
            what = QStringLiteral("cmd %1: line mode").arg(code);
            break;
        }
        QByteArray plain = payload;
        // The unmasked payload is used for the log and for the ECU.
        if (masksOn)
            for (char& c : plain)
                c = char(uint8_t(c) ^ cfg.txMask);
        if (!plain.isEmpty()) what += QStringLiteral(" [%1]").arg(hexBytes(plain));
        if (cfg.adapterSilent) what += QStringLiteral(" (adapter silent)");
        // Timestamped at the frame's first byte: a 6-byte frame ending at 1000 µs with 100 µs
        // bytes is recorded at 500.
        record(at - int64_t(frame.size()) * byteUs() + byteUs(), false, frame, what);
        frame.clear();
        // A silent adapter logs frames but never answers.
        if (cfg.adapterSilent) return;

        const int64_t replyTime = at + int64_t(cfg.adapterLatencyMs) * 1000;
        switch (code) {
        case 1: {
            // A fresh session: the identity goes out plain, everything after it masked.
            masksOn = false;
            // The serial is cut or padded to 8 characters, followed by firmware, txMask and
            // rxMask: 11 bytes, all sent unmasked.
            QByteArray id = cfg.serial.left(8);
            while (id.size() < 8)
                id.append(' ');
            id.append(char(cfg.firmware));
            id.append(char(cfg.txMask));
            id.append(char(cfg.rxMask));
            send(replyTime, id, QStringLiteral("adapter: identity"));
            masksOn = true;
            break;
        }
        case 2: {
            QByteArray t;
            for (uint8_t b : cfg.commandTable)
                t.append(char(b));
            send(replyTime, t, QStringLiteral("adapter: command table"));
            break;
        }
        case 3:
            // Payload bytes reach the ECU one byte time apart, the first one byte after the frame
            // ends.
            for (int i = 0; i < plain.size(); ++i)
                ecuByte(uint8_t(plain[i]), at + int64_t(i + 1) * byteUs());
            break;
        default:
            break; // line mode: accepted silently
        }
    }

    void resync(uint8_t b) {
        // The byte that broke a frame can itself start the next one when it is 0x55.
        frame.clear();
        rx = Rx::Sync0;
        if (b == 0x55) {
            frame.append(char(b));
            rx = Rx::Sync1;
        }
    }

    void adapterByte(uint8_t b, int64_t at) {
        // A partial frame is dropped, and logged, when the gap after its last byte exceeds
        // frameTimeoutMs; the new byte is then parsed from the start.
        if (rx != Rx::Sync0 && at - lastInUs > int64_t(cfg.frameTimeoutMs) * 1000) {
            record(lastInUs, false, frame, QStringLiteral("incomplete frame dropped"));
            frame.clear();
            rx = Rx::Sync0;
        }
        lastInUs = at;
        switch (rx) {
        case Rx::Sync0:
            resync(b);
            break;
        case Rx::Sync1:
            if (b == 0xAA) {
                frame.append(char(b));
                rx = Rx::Code;
            } else {
                resync(b);
            }
            break;
        case Rx::Code:
            if (b >= 1 && b <= 4) {
                frame.append(char(b));
                rx = Rx::Len;
            } else {
                resync(b);
            }
            break;
        case Rx::Len:
            // Lengths up to 252 are accepted; zero completes the frame at once.
            if (b <= 252) {
                frame.append(char(b));
                want = b;
                if (want == 0) {
                    rx = Rx::Sync0;
                    frameDone(at);
                } else {
                    rx = Rx::Payload;
                }
            } else {
                resync(b);
            }
            break;
        case Rx::Payload:
            frame.append(char(b));
            if (--want == 0) {
                rx = Rx::Sync0;
                frameDone(at);
            }
            break;
        }
    }
};

SimDevice::SimDevice(const SimConfig& config) : d(std::make_unique<Impl>(config)) {}

SimDevice::~SimDevice() = default;

const SimConfig& SimDevice::config() const {
    return d->cfg;
}

void SimDevice::write(const QByteArray& fromMonitor, uint32_t nowMs) {
    const int64_t t = d->toUs(nowMs);
    // Stream bytes due before this write are queued first, so a stop byte cannot cancel them.
    d->pump(t);
    for (char c : fromMonitor) {
        // Bytes arrive one after another, behind earlier writes: at 5000 µs with 1000 µs per byte,
        // three bytes arrive at 6000, 7000 and 8000.
        const int64_t arrive = std::max(t, d->inFreeUs) + d->byteUs();
        d->inFreeUs = arrive;
        d->adapterByte(uint8_t(c), arrive);
    }
}

QByteArray SimDevice::read(uint32_t nowMs) {
    const int64_t t = d->toUs(nowMs);
    d->pump(t);
    QByteArray bytes;
    // Bytes are taken from the front while they are due; later ones wait for a later read.
    while (!d->out.empty() && d->out.front().due <= t) {
        bytes.append(char(d->out.front().byte));
        d->out.pop_front();
    }
    return bytes;
}

uint32_t SimDevice::nextDue() const {
    int64_t due = -1;
    if (!d->out.empty())
        due = d->out.front().due;
    else if (d->streamLive())
        due = std::max(d->nextFrameUs, d->lineFreeUs) + d->byteUs();
    // With nothing queued and no stream, the answer is one second past the last tick. Otherwise
    // microseconds round up: 12,345 µs gives 13 ms.
    if (due < 0) return d->lastMs + 1000;
    return uint32_t((due + 999) / 1000);
}

uint32_t SimDevice::nextChunkDue(uint32_t limitMs) const {
    const uint32_t first = nextDue();
    // A stream frame not made yet: its bytes follow each other, so the piece is a full one.
    if (d->out.empty()) return d->streamLive() ? first + limitMs : first;
    const int64_t limit = d->out.front().due + int64_t(limitMs) * 1000;
    // Bytes further apart than a byte and a half have a pause between them: the run ends there.
    const int64_t gap = d->byteUs() + d->byteUs() / 2;
    int64_t end = d->out.front().due;
    bool whole = true; // every byte scheduled belongs to the run
    for (const Impl::Out& o : d->out) {
        if (o.due > limit || o.due - end > gap) {
            whole = false;
            break;
        }
        end = o.due;
    }
    // The run broke before the queue's end or the limit: its last byte, rounded up to a
    // millisecond.
    if (!whole) return uint32_t((end + 999) / 1000);
    // A running stream's next frame, not made yet, follows on: the piece takes its start and
    // length bytes too, as a reader that hands over whatever it has every so often would, so the
    // frame just ended is confirmed by its successor at once instead of waiting on a line that
    // only looks quiet between pieces.
    const int64_t nextStart = std::max(d->nextFrameUs, d->lineFreeUs);
    // Only a next frame that starts within the gap extends the piece, and never beyond the limit.
    if (d->streamLive() && nextStart + d->byteUs() - end <= gap)
        end = std::min(limit, nextStart + 2 * d->byteUs());
    return uint32_t((end + 999) / 1000);
}

bool SimDevice::hasPending() const {
    return !d->out.empty() || d->streamLive();
}

void SimDevice::lineDropped(uint32_t nowMs) {
    const int64_t t = d->toUs(nowMs);
    d->pump(t);
    // Queued bytes are lost and the parser starts over unmasked; the ECU and its stream state are
    // kept, and the next frame cannot start before now.
    d->out.clear();
    d->lineFreeUs = t;
    d->nextFrameUs = std::max(d->nextFrameUs, t);
    d->frame.clear();
    d->rx = Impl::Rx::Sync0;
    d->masksOn = false;
    d->record(t, false, {}, QStringLiteral("line dropped"));
}

void SimDevice::setRecorder(std::function<void(const SimRecord&)> recorder) {
    d->recorder = std::move(recorder);
}

bool SimDevice::streaming() const {
    return d->streamLive();
}

bool SimDevice::ecuAwake() const {
    // A dead ECU never reports itself as awake.
    return d->awake && !d->dead;
}

int SimDevice::requestListSize() const {
    return int(d->list.size());
}

std::vector<uint8_t> SimDevice::requestList() const {
    return d->list;
}

std::vector<SimFaultCode> SimDevice::storedFaultCodes() const {
    return d->faults;
}

SimEngineSnapshot SimDevice::engine() const {
    return d->engine.snapshot();
}

int SimDevice::activeTestValue(uint8_t identifier) const {
    auto it = d->lastTestValue.find(identifier);
    return it == d->lastTestValue.end() ? -1 : it->second;
}

uint64_t SimDevice::framesSent() const {
    return d->frames;
}
