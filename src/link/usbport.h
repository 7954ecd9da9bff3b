#pragma once
// The USB link: a Kamet adapter on USB, reached through the kamet202 library. The library owns
// the device and reads it in its own thread; this link writes through it and hands what it has
// received over every 30 ms.

#include "link/link.h"

#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>

// The library's three calls. Tests put a fake library behind them.
struct Kamet202Calls {
    uint32_t (*writeBuff)(const uint8_t* data, uint32_t reserved, int32_t* count) = nullptr;
    uint32_t (*readBuff)(uint8_t* dest, uint32_t reserved, int32_t* count) = nullptr;
    uint32_t (*stop)() = nullptr;

    // The loaded kamet202.
    static Kamet202Calls Library();
};

class TECUUSBPort final : public QObject, public TECULink {
    Q_OBJECT
  public:
    static constexpr int PollMs = 30;

    explicit TECUUSBPort(const Kamet202Calls& calls = Kamet202Calls::Library());
    // Stops the library's device traffic for good: it cannot be restarted in this process.
    ~TECUUSBPort() override;

    // Where the library finds the device: the driver's path on Windows, the stand-in's socket
    // (KAMET202_DEVICE, kamet-sim --usb) elsewhere.
    static QString DevicePath();

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_poll.isActive(); }
    int write(const uint8_t* data, int n) override;

    // Ends the library's device traffic for good, from any thread: a write blocked inside the
    // library (a silent device, a lock held elsewhere) returns at once. For a caller whose own
    // time limit ran out while this thread was blocked in such a write.
    void AbortLibrary() const {
        if (m_calls.stop) m_calls.stop();
    }

    // The poll timer's handler; public so a test can tick without waiting.
    void PollTick();
    // A wait's round inside the handling of earlier bytes, where the timer keeps out: the
    // library's bytes are handed over after the bytes being handled, so a stop waiting there
    // sees its acknowledgement.
    void Drain() override;
    QTimer& PollTimer() { return m_poll; }

  private:
    Kamet202Calls m_calls;
    std::array<uint8_t, 2048> m_readBuffer{};
    QTimer m_poll;
    bool m_polling = false;
    void poll();
};
