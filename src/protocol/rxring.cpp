#include "protocol/rxring.h"

#include "protocol/reportcodes.h"
#include "protocol/session.h"

#include <cstring>
#include <utility>

namespace {
// Clears a guard however the pass is left.
struct GuardReset {
    bool& flag;
    ~GuardReset() { flag = false; }
};
} // namespace

int RxRing::ContiguousRoom(int wanted) {
    int room = m_writePos == Size ? 1 : Size - m_writePos;
    if (room <= 0 || m_writePos > Size || m_writePos < 1) {
        m_writePos = 1;
        room = Size;
    }
    return wanted < room ? wanted : room;
}

void RxRing::ReceiveBytes(int n) {
    m_lastRxTick = m_s.clock.now();
    ProtocolState& proto = m_s.proto;
    if (proto.Shutdown || n < 1 || m_receiving) return;
    m_receiving = true;
    GuardReset reset{m_receiving};
    if (!account(m_writePos, n)) return;
    dispatch();
}

void RxRing::Accept(int n) {
    m_lastRxTick = m_s.clock.now();
    if (n < 1) return;
    const int start = m_writePos;
    m_writePos += n;
    if (m_s.proto.Shutdown) return;
    if (m_receiving) {
        // A pass over earlier bytes is on the stack (a wait nested in its event pumping): the
        // bytes count now, so that wait sees its answer; the pass dispatches them when it ends.
        account(start, n);
        m_nestedArrival = true;
        return;
    }
    m_receiving = true;
    GuardReset reset{m_receiving};
    if (!account(start, n)) return;
    dispatch();
    // Bytes that arrived inside the pass: hand them on as if they had come right after it.
    for (int i = 0; i < 16 && m_nestedArrival && !m_s.proto.Shutdown; ++i) {
        m_nestedArrival = false;
        dispatch();
    }
    m_nestedArrival = false;
}

bool RxRing::account(int start, int n) {
    ProtocolState& proto = m_s.proto;
    IExchangeRecorder* recorder = m_s.seams.recorder;
    const bool recording = recorder && recorder->Recording();
    const int code = n > RecordLongChunk ? recRxChunkLong : recRxChunk;
    QByteArray record;
    const uint8_t mask = proto.RxMask;
    int pos = wrap(start);
    for (int k = 0; k < n; ++k) {
        uint8_t& byte = m_buffer[pos];
        if (recording && record.size() < RecordMaxPayload) record.append(char(byte));
        if (mask != 0) byte ^= mask;
        ++m_count;
        if (proto.Shutdown) return false;
        pos = pos >= Size ? 1 : pos + 1;
    }
    if (recording) recorder->ReportWrite(code, record);
    return true;
}

void RxRing::dispatch() {
    const ProtocolState& proto = m_s.proto;
    switch (m_s.ecu.State) {
    case sst_Searching:
        if (!proto.IdentifyGuard && m_s.seams.replyTimer) m_s.seams.replyTimer->ArmReplyTimer();
        break;
    case sst_Ready:
        if (m_s.seams.replyTimer) m_s.seams.replyTimer->ArmReplyTimer();
        break;
    case sst_Streaming:
        if (m_s.frames.FrameLength > 0 && m_count - 2 >= m_s.frames.FrameLength)
            m_s.frames.ProcessFrames();
        break;
    default:
        break;
    }
}

void RxRing::ForgetStale() {
    // Only what is still unread: a reply already taken is not stale.
    int pos = wrap(m_readPos);
    for (int k = 0; k < m_count && k < Size; ++k) {
        ++m_staleBytes;
        // Stream data may hold the value 0xCF as well; only an owed acknowledgement is one.
        if (m_buffer[pos] == 0xCF && m_s.proto.StopAckOwed) {
            ++m_staleAcks;
            m_s.proto.StopAckOwed = false;
        }
        pos = pos >= Size ? 1 : pos + 1;
    }
    ResetRing();
}

uint8_t RxRing::ReadByte() {
    m_readPos = wrap(m_readPos);
    const uint8_t b = m_buffer[m_readPos];
    m_readPos = m_readPos >= Size ? 1 : m_readPos + 1;
    --m_count;
    return b;
}

void RxRing::ResetRing() {
    m_pending.clear(); // held-back bytes are older than the reset, like the rest of the ring
    m_writePos = 1;
    m_readPos = 1;
    m_count = 0;
}

void RxRing::ResetReceiveState() {
    m_s.frames.ProcessingGuard = false;
    m_s.frames.ResetFrameLayout();
    m_receiving = false;
    m_lastRxTick = 0;
    ResetRing();
    m_s.proto.RxMask = 0;
    m_s.proto.TxMask = 0;
    if (IExchangeRecorder* recorder = m_s.seams.recorder; recorder && recorder->Recording())
        recorder->ReportLinkState(m_s.proto.TxMask, m_s.proto.RxMask);
}

void RxRing::storeNow(const uint8_t* data, int n) {
    while (n > 0) {
        const int chunk = ContiguousRoom(n);
        std::memcpy(&m_buffer[m_writePos], data, size_t(chunk));
        Accept(chunk);
        data += chunk;
        n -= chunk;
    }
}

void RxRing::append(const uint8_t* data, int n) {
    if (n < 1) return;
    if (m_storing && !m_receiving) {
        // Between two chunks of the outer append: keep the order of arrival.
        m_pending.append(reinterpret_cast<const char*>(data), n);
        return;
    }
    if (m_receiving) {
        // Inside a pass: stored and counted now (Accept), after the bytes being handled.
        storeNow(data, n);
        return;
    }
    m_storing = true;
    GuardReset storing{m_storing};
    // Anything a nested call held back goes in first, in arrival order.
    if (!m_pending.isEmpty()) {
        const QByteArray held = std::exchange(m_pending, QByteArray());
        storeNow(reinterpret_cast<const uint8_t*>(held.constData()), int(held.size()));
    }
    storeNow(data, n);
    while (!m_pending.isEmpty()) {
        const QByteArray held = std::exchange(m_pending, QByteArray());
        storeNow(reinterpret_cast<const uint8_t*>(held.constData()), int(held.size()));
    }
}

void RxRing::RestartQuiet() {
    m_lastRxTick = m_s.clock.now();
}

void RxRing::DropStaleAck() {
    ReadByte();
    ++m_staleAcks;
    QByteArray rest;
    while (m_count > 0)
        rest.append(char(ReadByte()));
    ResetRing();
    for (char c : rest) {
        m_buffer[size_t(m_writePos)] = uint8_t(c);
        ++m_writePos;
        ++m_count;
    }
}
