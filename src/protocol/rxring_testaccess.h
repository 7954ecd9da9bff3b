#pragma once
// White-box access to the receive ring's positions, for tests, benchmarks and fuzzers that place
// the ring at its end or stand in for a link that stores bytes itself. Nothing under src/
// includes this header.

#include "protocol/rxring.h"

struct RxRingTestAccess {
    static int32_t& writePos(RxRing& r) { return r.m_writePos; }
    static int32_t& readPos(RxRing& r) { return r.m_readPos; }
    static int32_t& count(RxRing& r) { return r.m_count; }
    static uint32_t& lastRxTick(RxRing& r) { return r.m_lastRxTick; }
    static bool& receiving(RxRing& r) { return r.m_receiving; }
    static uint8_t* buffer(RxRing& r) { return r.m_buffer.data(); } // index 0 unused
    static int contiguousRoom(RxRing& r, int wanted) { return r.ContiguousRoom(wanted); }
    static void receiveBytes(RxRing& r, int n) { r.ReceiveBytes(n); }
    // Empties the ring with both positions at pos.
    static void startAt(RxRing& r, int pos) {
        r.ResetRing();
        r.m_writePos = r.m_readPos = pos;
    }
};
