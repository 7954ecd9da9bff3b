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

    // Takes n bytes a link received, in order of arrival: stored in pieces that never cross the
    // ring's end, each piece unmasked, counted, recorded and handed on as it lands. Bytes that
    // arrive while a pass over earlier bytes is running (a wait nested in the frame processor's
    // event pumping, a stop clicked there) are counted at once, so the nested wait sees them, and
    // handed on right after the pass; they never overwrite the bytes being handled.
    void append(const uint8_t* data, int n);
    void append(const QByteArray& data) {
        append(reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()));
    }

    // Unread bytes and where the next one is read.
    int count() const { return m_count; }
    int readPos() const { return m_readPos; }
    // When the last bytes arrived (0: nothing since the receive state was reset).
    uint32_t lastRxTick() const { return m_lastRxTick; }
    // A pass over received bytes is running.
    bool receiving() const { return m_receiving; }

    uint8_t ReadByte();
    // Byte at ring position pos (1-based, wrapped into 1..Size).
    uint8_t At(int pos) const {
        return m_buffer[size_t(pos >= 1 && pos <= Size ? pos : wrap(pos))];
    }
    // The frame processor's scan has moved on: the unread bytes now start at pos, n of them.
    void SetUnread(int pos, int n) {
        m_readPos = pos;
        m_count = n;
    }
    void ResetRing();
    // Clears the guards, the frame layout, the ring and both masks.
    void ResetReceiveState();
    // The line was driven by the program itself (an adapter reset): its quiet counts from now.
    void RestartQuiet();

    // Bytes held back by a nested append, not yet in the ring.
    int PendingCount() const { return int(m_pending.size()); }
    // Unread bytes before a request discarded by ForgetStale, and how many of them were a late
    // stop acknowledgement (0xCF): an answer to something earlier, never to the request that
    // follows.
    uint64_t StaleBytes() const { return m_staleBytes; }
    uint64_t StaleAcks() const { return m_staleAcks; }
    // Empties the ring before a request is sent, counting what was left unread.
    void ForgetStale();
    // The unread byte at the read position is a late stop acknowledgement: taken out and counted,
    // and what follows it moves to position 1, where a reply is read.
    void DropStaleAck();

    static int wrap(int pos) { return ((pos - 1) % Size + Size) % Size + 1; }

  private:
    friend struct RxRingTestAccess;

    // How many bytes may be stored at the write position in one piece (wraps it when full).
    int ContiguousRoom(int wanted);
    // Accounts for n bytes just stored from the write position on, which stays where it is.
    void ReceiveBytes(int n);
    // Accounts for n bytes stored at the write position and advances it.
    void Accept(int n);
    void storeNow(const uint8_t* data, int n);
    // Unmasks, counts and records n bytes stored from position start on.
    bool account(int start, int n);
    void dispatch();

    KametSession& m_s;
    std::array<uint8_t, Size + 1> m_buffer{}; // index 0 unused
    int32_t m_writePos = 1;
    int32_t m_readPos = 1;
    int32_t m_count = 0;
    uint32_t m_lastRxTick = 0;
    bool m_receiving = false;
    uint64_t m_staleBytes = 0;
    uint64_t m_staleAcks = 0;
    bool m_nestedArrival = false; // bytes were accounted while a pass was running
    QByteArray m_pending;
    bool m_storing = false;
};
