#pragma once
// The portable heart of kamet202: the ring the reader thread fills, the reader loop, the polls
// and the writes. Everything that depends on the operating system (the cross-process access
// lock, the single-instance lock, the tick, the thread's wake-ups, the error box) is a primitive
// the back end supplies; the device itself is a seam so tests can put a fake behind it.
//
// Only std::atomic is used here: the Windows cross compiler's thread model has no std::thread.

#include <atomic>
#include <cstdint>

namespace kamet202 {

constexpr uint32_t RingSize = 8192;
constexpr uint32_t AccessTimeoutMs = 20000;
constexpr uint32_t FailedPollPauseMs = 2000;
constexpr uint32_t TickMs = 10;
constexpr int MaxReply = 255;
constexpr int TransferAttempts = 3;

// Device request operations.
enum : uint8_t { OpWriteByte = 1, OpRead = 3 };

// The adapter's USB device. One request: 5 input bytes (operation; value, low byte first; index,
// low byte first), up to outSize bytes back. For a read the first byte back is not data.
class Device {
  public:
    virtual ~Device() = default;
    virtual bool Open() = 0;
    // Bytes the device returned, or a negative value when the request failed.
    virtual int Request(const uint8_t (&in)[5], uint8_t* out, int outSize) = 0;
    virtual void Close() = 0;
};

class BridgeCore {
  public:
    explicit BridgeCore(Device& device) : m_device(device) {}
    virtual ~BridgeCore() = default;
    BridgeCore(const BridgeCore&) = delete;
    BridgeCore& operator=(const BridgeCore&) = delete;

    // The three exports.
    uint32_t WriteBuff(const uint8_t* data, int32_t* count);
    uint32_t ReadBuff(uint8_t* dest, int32_t* count);
    uint32_t Stop();

    bool Running() const { return m_running.load(); }
    // Unread bytes in the ring (tests, benchmark).
    uint32_t Buffered() const;
    // Bytes the reader had to drop because the ring was full.
    uint64_t Dropped() const { return m_dropped.load(); }
    // Tests shorten the 20 s wait for the access lock.
    void SetAccessTimeout(uint32_t ms) { m_accessTimeoutMs = ms; }
    uint32_t AccessTimeout() const { return m_accessTimeoutMs; }
    // Replaces the error box (tests: a box would wait for a click that never comes).
    using ErrorReporter = void (*)(void* context);
    void SetErrorReporter(ErrorReporter reporter, void* context) {
        m_errorContext = context;
        m_errorReporter = reporter;
    }

  protected:
    enum class Wake { Signal, Stop };

    // One device request with up to three attempts; count in: room (negative: 255), out: bytes
    // returned.
    bool Transfer(uint8_t op, uint16_t value, int32_t& count, uint8_t* out);
    // One read of the device into the ring; 0 success, 1 failure.
    int Poll();
    // The reader thread's body from the single-instance wait to the end of its loop.
    void ReaderMain();
    // The lock could not be had: let go of what this thread may let go of (a hold of another
    // process is never broken; it goes with that process) and tell the user, one box at a time.
    void ShowLibraryError();

    // Waits at most ms for the access lock, and no longer than a stop (Stop, unload) comes.
    virtual bool AcquireAccess(uint32_t ms) = 0;
    virtual void ReleaseAccess() = 0;
    virtual void ShowErrorBox() = 0;
    // Waits until this process may run the reader (Signal) or it is told to end (Stop).
    virtual Wake WaitInstanceOrStop() = 0;
    virtual void StartTicks() = 0;
    virtual void StopTicks() = 0;
    virtual Wake WaitTickOrStop() = 0;
    // True when the stop signal came within ms.
    virtual bool WaitStop(uint32_t ms) = 0;
    // Called between back-to-back polls: a lock without hand-off lets a waiting writer in here.
    virtual void YieldToWaiters() {}

    std::atomic<bool> m_running{false};
    // Another process held the single-instance lock when the library was loaded.
    std::atomic<bool> m_instanceTaken{false};
    // Writes of this process in progress.
    std::atomic<int> m_writing{0};

  private:
    Device& m_device;
    std::atomic<bool> m_messageShown{false};
    std::atomic<ErrorReporter> m_errorReporter{nullptr};
    void* m_errorContext = nullptr;
    std::atomic<uint32_t> m_accessTimeoutMs{AccessTimeoutMs};
    uint8_t m_ring[RingSize] = {};
    // The reader thread only moves the write index, ReadBuff only the read index.
    std::atomic<uint32_t> m_writeIndex{0};
    std::atomic<uint32_t> m_readIndex{0};
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace kamet202
