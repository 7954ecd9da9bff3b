#pragma once
// Everything one monitoring session shares: the catalogue, the protocol flags, the receive ring,
// the frame layout and the seams to the windows. The program creates one; every test creates a
// fresh one.

#include "model/ecu.h"
#include "protocol/frames.h"
#include "protocol/rxring.h"
#include "protocol/seams.h"
#include "protocol/state.h"
#include "protocol/tick.h"

#include <memory>

class KametSession {
  public:
    // clock: null means the system clock.
    explicit KametSession(TickSource* clock = nullptr)
        : m_ownClock(clock ? nullptr : new SystemTick), clock(clock ? *clock : *m_ownClock),
          ring(*this), frames(*this) {}
    KametSession(const KametSession&) = delete;
    KametSession& operator=(const KametSession&) = delete;

  private:
    std::unique_ptr<TickSource> m_ownClock;

  public:
    TickSource& clock;
    ProtocolState proto;
    TECU ecu;
    RxRing ring;
    FrameProcessor frames; // FrameMap, FrameLength, ProcessFrames
    Seams seams;
};
