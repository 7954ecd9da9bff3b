#pragma once
// Millisecond tick source. Every time decision of the engine reads it, so tests can drive time.

#include <QElapsedTimer>
#include <cstdint>

class TickSource {
  public:
    virtual ~TickSource() = default;
    // 32-bit unsigned milliseconds, monotonic; callers compare and subtract as unsigned.
    virtual uint32_t now() const = 0;
};

class SystemTick final : public TickSource {
  public:
    SystemTick() { m_timer.start(); }
    uint32_t now() const override { return uint32_t(m_timer.elapsed()) + m_offset; }

  private:
    QElapsedTimer m_timer;
    // Start away from 0 so "0 means never" tests in the engine never collide with a real tick.
    uint32_t m_offset = 1000;
};

class ManualTick final : public TickSource {
  public:
    explicit ManualTick(uint32_t start = 1000) : m_now(start) {}
    uint32_t now() const override { return m_now; }
    void set(uint32_t t) { m_now = t; }
    void advance(uint32_t ms) { m_now += ms; }

  private:
    uint32_t m_now;
};

// a is at or after b, with wrap-around.
inline bool tickAtOrAfter(uint32_t a, uint32_t b) {
    return int32_t(a - b) >= 0;
}
