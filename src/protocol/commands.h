#pragma once
// Adapter command frames: 0x55 0xAA, command, payload length, payload (masked with TxMask).
// The A/T ECU cannot take bytes at line speed, so with that profile the payload goes out one
// byte at a time with a minimum gap.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class KametSession;
struct ProtocolState;

// Adapter command codes.
enum : uint8_t { cmdIdentify = 1, cmdCommandTable = 2, cmdPassThrough = 3, cmdLineMode = 4 };

// Entries of the command table the adapter hands over at identification: the ECU request codes.
enum : uint8_t {
    ctWakeLead = 0,    // sent twice before a wake-up code
    ctEngineWake = 1,  // third byte of the engine wake-up
    ctRegister = 2,    // followed by one register address
    ctActiveTest = 3,  // first byte of every active-test request
    ctStart = 4,       // ends a request; alone, starts the engine data stream
    ctStop = 5,        // must hold the stop byte, or the table is not one we know
    ctPartNumber = 6,  // followed by ctStart
    ctFaultRead = 7,   // followed by ctStart
    ctFaultClear = 8,  // followed by ctStart
    ctAtWake = 10,     // third byte of the A/T wake-up
    ctAtRegisters = 11 // followed by ctStart; starts the A/T data stream
};

// Fixed ECU reply and request bytes the engine relies on.
enum : uint8_t {
    ecuStop = 0x30,    // stop byte, also the third byte of a register probe
    ecuStopAck = 0xCF, // acknowledgement of the stop byte
    ecuEngineAwake = 0x10,
    ecuAtAwake = 0x15,
    ecuPartNumber = 0x2F,
    ecuRegisterReply = 0xA5,
    ecuRefused = 0xFE,
    ecuFrameSync = 0xFF,
};

// Upper-case hexadecimal, at least two digits (10 gives "0A", 0x1234 gives "1234").
QString ByteHex(int value);

// Lays out a frame at positions 1.. of tx (position 0 unused) and returns its total length,
// cut at 256 bytes. The four header bytes are never masked.
int BuildFrame(std::array<uint8_t, 257>& tx, uint8_t command, int length, const uint8_t* payload,
               uint8_t txMask);

// The payload is the A/T wake-up (command table entries 0, 0, 10).
bool IsAtWakeup(const ProtocolState& s, int length, const uint8_t* payload);

// Where Send writes; the link behind it.
class IFrameWriter {
  public:
    virtual ~IFrameWriter() = default;
    virtual bool IsOpen() const = 0;
    // Writes n bytes; returns the count written, or a negative value on failure.
    virtual int WriteBytes(const uint8_t* data, int n) = 0;
};

class CommandSender {
  public:
    static constexpr int PaceGapMs = 60;
    static constexpr int WakeGapMs = 315;

    CommandSender(KametSession& session, IFrameWriter& writer);

    std::array<uint8_t, 257> TxBuffer{}; // positions 1..256
    // Earliest tick for the next paced byte; 0 means no byte is pending a gap.
    uint32_t NextSendTick = 0;
    // Sleeps between pacing checks without serving events (the A/T pacing blocks on purpose:
    // nothing may slip between two paced bytes). Tests replace it to drive a ManualTick.
    std::function<void(int ms)> sleep;

    // Returns the count of the last write (0 when nothing was written).
    int Send(uint8_t command, int length, const uint8_t* payload);

  private:
    KametSession& m_s;
    IFrameWriter& m_w;
};
