#include "protocol/rxring.h"

#include "protocol/reportcodes.h"
#include "protocol/session.h"

#include <cstring>
#include <utility>

namespace {
// Clears the receive guard however ReceiveBytes is left.
struct GuardReset {
    bool& flag;
    ~GuardReset() { flag = false; }
};
} // namespace

int RxRing::ContiguousRoom(int wanted) {
    int room = RxWritePos == Size ? 1 : Size - RxWritePos;
    if (room <= 0 || RxWritePos > Size || RxWritePos < 1) {
        RxWritePos = 1;
        room = Size;
    }
    return wanted < room ? wanted : room;
}

void RxRing::ReceiveBytes(int n) {
    LastRxTick = m_s.clock.now();
    ProtocolState& proto = m_s.proto;
    if (proto.Shutdown || n < 1 || ReceiveGuard) return;
    ReceiveGuard = true;
    GuardReset reset{ReceiveGuard};
    if (!account(RxWritePos, n)) return;
    dispatch();
}

void RxRing::Accept(int n) {
    LastRxTick = m_s.clock.now();
    if (n < 1) return;
    const int start = RxWritePos;
    RxWritePos += n;
    if (m_s.proto.Shutdown) return;
    if (ReceiveGuard) {
        // A pass over earlier bytes is on the stack (a wait nested in its event pumping): the
        // bytes count now, so that wait sees its answer; the pass dispatches them when it ends.
        account(start, n);
        m_nestedArrival = true;
        return;
    }
    ReceiveGuard = true;
    GuardReset reset{ReceiveGuard};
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
        uint8_t& byte = RxBuffer[pos];
        if (recording && record.size() < RecordMaxPayload) record.append(char(byte));
        if (mask != 0) byte ^= mask;
        ++RxCount;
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
        if (m_s.frames.FrameLength > 0 && RxCount - 2 >= m_s.frames.FrameLength)
            m_s.frames.ProcessFrames();
        break;
    default:
        break;
    }
}

void RxRing::ForgetStale() {
    // Only what is still unread: a reply already taken is not stale.
    int pos = wrap(RxReadPos);
    for (int k = 0; k < RxCount && k < Size; ++k) {
        ++StaleBytes;
        // Stream data may hold the value 0xCF as well; only an owed acknowledgement is one.
        if (RxBuffer[pos] == 0xCF && m_s.proto.StopAckOwed) {
            ++StaleAcks;
            m_s.proto.StopAckOwed = false;
        }
        pos = pos >= Size ? 1 : pos + 1;
    }
    ResetRing();
}

uint8_t RxRing::ReadByte() {
    RxReadPos = wrap(RxReadPos);
    const uint8_t b = RxBuffer[RxReadPos];
    RxReadPos = RxReadPos >= Size ? 1 : RxReadPos + 1;
    --RxCount;
    return b;
}

void RxRing::ResetRing() {
    m_pending.clear(); // held-back bytes are older than the reset, like the rest of the ring
    RxWritePos = 1;
    RxReadPos = 1;
    RxCount = 0;
}

void RxRing::ResetReceiveState() {
    m_s.frames.ProcessingGuard = false;
    m_s.frames.ResetFrameLayout();
    ReceiveGuard = false;
    LastRxTick = 0;
    ResetRing();
    m_s.proto.RxMask = 0;
    m_s.proto.TxMask = 0;
    if (IExchangeRecorder* recorder = m_s.seams.recorder; recorder && recorder->Recording())
        recorder->ReportLinkState(m_s.proto.TxMask, m_s.proto.RxMask);
}

void RxRing::storeNow(const uint8_t* data, int n) {
    while (n > 0) {
        const int chunk = ContiguousRoom(n);
        std::memcpy(&RxBuffer[RxWritePos], data, size_t(chunk));
        Accept(chunk);
        data += chunk;
        n -= chunk;
    }
}

void RxRing::Store(const uint8_t* data, int n) {
    if (n < 1) return;
    if (m_storing && !ReceiveGuard) {
        // Between two chunks of the outer Store: keep the order of arrival.
        m_pending.append(reinterpret_cast<const char*>(data), n);
        return;
    }
    if (ReceiveGuard) {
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
