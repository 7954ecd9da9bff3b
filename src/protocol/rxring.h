#pragma once
// The receive ring: every byte from the adapter, whichever link delivers it, lands here.
// Positions are 1-based (1..2048) as every exchange reads replies at positions 1, 2, 3...
// after ResetRing.

#include <QByteArray>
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
    // The same for a link that hands over n bytes stored at RxWritePos and lets the ring advance
    // RxWritePos itself. Bytes that arrive while a pass over earlier bytes is running (a wait
    // nested in the frame processor's event pumping, a stop clicked there) are counted in the ring
    // at once, so the nested wait sees them, and handed to the frame processor right after the
    // pass; they never stay behind in the port to be read later as a stale answer.
    void Accept(int n);
    uint8_t ReadByte();
    // Byte at ring position pos (1-based, wrapped into 1..Size).
    uint8_t At(int pos) const { return RxBuffer[wrap(pos)]; }
    void ResetRing();
    // Clears the guards, the frame layout, the ring and both masks.
    void ResetReceiveState();

    // Convenience for links: stores data in chunks that never cross the ring's end, calling
    // ReceiveBytes after each chunk exactly as a link's receive handler does. Bytes that arrive
    // while ReceiveBytes runs (a link reached through the event pumping of the frame processor)
    // are held back and stored right after it, instead of overwriting the bytes being handled.
    void Store(const uint8_t* data, int n);
    void Store(const QByteArray& data) {
        Store(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()));
    }
    // Bytes held back by a nested Store, not yet in the ring.
    int PendingCount() const { return int(m_pending.size()); }
    // Unread bytes before a request discarded by ForgetStale, and how many of them were a late
    // stop acknowledgement (0xCF): an answer to something earlier, never to the request that
    // follows.
    uint64_t StaleBytes = 0;
    uint64_t StaleAcks = 0;
    // Empties the ring before a request is sent, counting what was left unread.
    void ForgetStale();

    static int wrap(int pos) { return ((pos - 1) % Size + Size) % Size + 1; }

  private:
    void storeNow(const uint8_t* data, int n);
    // Unmasks, counts and records n bytes stored from position start on.
    bool account(int start, int n);
    void dispatch();
    bool m_nestedArrival = false; // bytes were accounted while a pass was running

    KametSession& m_s;
    QByteArray m_pending;
    bool m_storing = false;
};
