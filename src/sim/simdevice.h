#pragma once
// The Kamet adapter and the ECU behind it, in software. Fed the bytes the monitor writes, it
// produces the bytes the adapter would send back, each with the tick at which it is due on the
// wire. The same model drives the in-process "DEMO" port and the kamet-sim pseudo-terminal, so
// the monitor can be tried and tested without a car.
//
// Time is the caller's: every call passes the current 32-bit millisecond tick (compared with
// wrap-around, like the rest of the program). Nothing here sleeps, starts a thread or a timer.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Same numbers as TECU::Profile.
enum class SimProfile : uint8_t { Default = 0, KA24E = 1, AT = 2 };

struct SimFaultCode {
    uint8_t code = 0;  // stored trouble code, e.g. 0x13
    uint8_t count = 0; // engine starts since it was stored
};

struct SimConfig {
    SimProfile profile = SimProfile::Default;

    // --- adapter -------------------------------------------------------------------------------
    QByteArray serial = "KM200417"; // 8 characters; shorter is padded with spaces, longer cut
    uint8_t firmware = 60;          // the monitor shows 60; 5 and above pass the A/T-over-USB check
    uint8_t txMask = 0x5A;          // announced mask for monitor -> adapter payload bytes
    uint8_t rxMask = 0xC3;          // announced mask for adapter -> monitor bytes
    // Reply to command 2: entries 0..13 are the ECU command bytes, the rest is padding.
    std::array<uint8_t, 32> commandTable = defaultCommandTable();
    bool adapterSilent = false; // the adapter ignores every frame (no identity, nothing)

    // --- ECU -----------------------------------------------------------------------------------
    // Unset optionals take the profile's own choice (see simprofiles.cpp).
    std::optional<std::vector<uint8_t>> supportedRegisters; // engine registers / A/T 0..17
    std::optional<std::vector<SimFaultCode>> faultCodes;    // stored codes; empty list = clear
    std::optional<std::vector<uint8_t>> refusedTests;       // active-test identifiers answered 0xFE
    // Part number as the monitor will show it: engine "23710-XXXXX" (the 5 characters after the
    // last '-' are sent), A/T "HH-text" (HH the hex code byte). Empty: the profile's default.
    QString partNumber;
    int requestCapacity = 20;   // registers one request list may hold before 0xA5 0xFE
    int atFrameLength = 20;     // data length of the A/T stream frame
    bool wakeWithZeros = false; // answer a wake-up 0x00 0x00 0x10 (0x15) instead of the bare byte
    bool requireWakeup = true;  // the ECU ignores everything but the wake-up until woken

    // --- engine behaviour ----------------------------------------------------------------------
    int idleRpm = 800;
    // Coolant at power-up; it warms towards ~88 C. The O2 sensors start swinging above 45 C,
    // so a demo run shows closed-loop behaviour within a quarter of a minute.
    int coolantStartC = 30;
    double warmupCPerSec = 1.0;
    double rpmNoise = 6.0; // engine-speed jitter (rpm per step); 0 gives a steady engine
    uint32_t seed = 1;     // noise and fault-injection random source (same seed, same bytes)

    // --- timing --------------------------------------------------------------------------------
    uint32_t byteTimeUs = 1042;     // one byte at 9600 bit/s, 8N1
    uint32_t adapterLatencyMs = 3;  // adapter's answer to commands 1 and 2
    uint32_t ecuLatencyMs = 10;     // ECU's answer after the last byte of its request
    uint32_t frameGapMs = 0;        // pause between stream frames
    uint32_t frameTimeoutMs = 1000; // an incomplete command frame is dropped after this silence

    // --- faults on demand ----------------------------------------------------------------------
    int noisePerMille = 0; // stream bytes: chance of an extra random byte before each
    int dropPerMille = 0;  // stream bytes: chance that a byte is lost
    int ecuSilentAfterFrames =
        -1; // -1 never; N: the ECU goes dead after N stream frames (0: at once)
    // -1 never; N: the USB device stand-in stops answering requests (each one then runs into the
    // client's own time-out) once N stream frames have gone out: a device that hangs mid-run.
    int usbSilentAfterFrames = -1;
    int burstBytes = 0;          // once per stream start: this many bytes due at the same instant
    uint32_t burstAfterMs = 500; // ... this long after the stream started
    bool burstRandom = false;    // burst of random bytes instead of back-to-back stream frames

    // A realistic table (entry 5 = 0x30) and a second one whose every other entry differs, so the
    // monitor can prove it never assumes command bytes.
    static std::array<uint8_t, 32> defaultCommandTable();
    static std::array<uint8_t, 32> altCommandTable();
    // The table with entry 5 spoiled (0x31): the monitor must refuse such an adapter.
    static std::array<uint8_t, 32> wrongCommandTable();
};

// One line of the exchange record: what crossed the wire and what it was.
struct SimRecord {
    double timeMs = 0; // tick of the first byte (fractional: bytes are ~1.04 ms apart)
    bool toMonitor = false;
    QByteArray bytes; // as on the wire (masked where the link masks)
    QString what;     // e.g. "cmd 3: register request 0x08", "reply: 0xA5 0x08"
};

// Engine quantities in engineering units, for tests and the record.
struct SimEngineSnapshot {
    double rpm = 0;
    double coolantC = 0;
    double batteryV = 0;
    double o2mV = 0;
    double injectionMs = 0;
    double timingDeg = 0;
    double aacPercent = 0;
    uint8_t cutMask = 0;
};

class SimDevice {
  public:
    explicit SimDevice(const SimConfig& config = SimConfig());
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const SimConfig& config() const;

    // Bytes the monitor wrote at nowMs. They reach the adapter ~1.04 ms per byte later; any
    // answers are scheduled from then on. Garbage and broken frames are skipped.
    void write(const QByteArray& fromMonitor, uint32_t nowMs);
    // Every byte due by nowMs, in order, paced at ~1.04 ms per byte. Keeps a running stream going.
    QByteArray read(uint32_t nowMs);
    // Tick at which read() will have its next byte. When nothing is scheduled it is a second after
    // the last tick seen, so a caller may simply sleep until nextDue() and call read().
    uint32_t nextDue() const;
    bool hasPending() const;
    // Tick by which the bytes sent back to back from the next one on have all arrived, looking no
    // further than limitMs past the next one: the end of a reply, or of a stream frame together
    // with the next frame's start and length bytes, or a piece of at most limitMs of a longer
    // run. A link that reads then hands over a whole piece at once, as a USB serial adapter
    // does, instead of waking for every byte.
    uint32_t nextChunkDue(uint32_t limitMs) const;

    // The line went away (port closed, pty slave hung up): a half-received frame and the bytes not
    // yet sent are dropped, and the adapter, powered from the port's lines, forgets its session
    // (masks off until the next command 1). The ECU keeps its state: a stream keeps running.
    void lineDropped(uint32_t nowMs);

    // Called for every exchange (command frame in, reply out, one stream frame out).
    void setRecorder(std::function<void(const SimRecord&)> recorder);

    // Introspection for tests.
    bool streaming() const;
    bool ecuAwake() const;
    int requestListSize() const;
    std::vector<uint8_t> requestList() const;
    std::vector<SimFaultCode> storedFaultCodes() const;
    SimEngineSnapshot engine() const;
    // Last value byte the ECU accepted for an active-test identifier, or -1 if none yet.
    int activeTestValue(uint8_t identifier) const;
    uint64_t framesSent() const;

    // Registers the profile's ECU accepts by default (A/T: the block registers 0..17 it reports).
    static std::vector<uint8_t> profileRegisters(SimProfile profile);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
