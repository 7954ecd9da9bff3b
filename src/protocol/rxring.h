#pragma once
// The receive ring: every byte from the adapter, whichever link delivers it, lands here.
// Positions are 1-based (1..2048) as every exchange reads replies at positions 1, 2, 3...
// after ResetRing.

#include <array>
#include <cstdint>

class KametSession;

class RxRing {
public:
    static constexpr int Size = 2048;

    explicit RxRing(KametSession& session) : m_s(session) {}

    std::array<uint8_t, Size + 1> RxBuffer{}; // index 0 unused
    int32_t RxWritePos = 1;
    int32_t RxReadPos = 1;
    int32_t RxCount = 0;
    uint32_t LastRxTick = 0;
    bool ReceiveGuard = false;

    // How many bytes a link may store at RxWritePos in one piece (wraps RxWritePos when full).
    int ContiguousRoom(int wanted);
    // Account for n bytes the link has just stored from RxWritePos on. The link advances
    // RxWritePos by n afterwards.
    void ReceiveBytes(int n);
    uint8_t ReadByte();
    // Byte at ring position pos (1-based, wrapped into 1..Size).
    uint8_t At(int pos) const { return RxBuffer[wrap(pos)]; }
    void ResetRing();
    // Clears the guards, the frame layout, the ring and both masks.
    void ResetReceiveState();

    // Convenience for links: stores data in chunks that never cross the ring's end, calling
    // ReceiveBytes after each chunk exactly as a link's receive handler does.
    void Store(const uint8_t* data, int n);

    static int wrap(int pos) { return ((pos - 1) % Size + Size) % Size + 1; }

private:
    KametSession& m_s;
};
