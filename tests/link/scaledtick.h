#pragma once
// A clock that runs faster than the wall clock, so procedures measured in seconds of engine time
// (the 7-second power-balance phases) run in a fraction of that against the demo adapter, whose
// model is paced by the same clock.

#include "protocol/tick.h"

class ScaledTick final : public TickSource {
  public:
    explicit ScaledTick(int factor) : m_factor(factor) { m_timer.start(); }
    uint32_t now() const override { return 1000 + uint32_t(m_timer.elapsed() * m_factor); }

  private:
    QElapsedTimer m_timer;
    int m_factor;
};
