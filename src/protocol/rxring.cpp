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

    IExchangeRecorder* recorder = m_s.seams.recorder;
    const bool recording = recorder && recorder->Recording();
    const int code = n > RecordLongChunk ? recRxChunkLong : recRxChunk;
    QByteArray record;

    ReceiveGuard = true;
    GuardReset reset{ReceiveGuard};
    const uint8_t mask = proto.RxMask;
    int pos = wrap(RxWritePos);
    for (int k = 0; k < n; ++k) {
        uint8_t& byte = RxBuffer[pos];
        if (recording && record.size() < RecordMaxPayload) record.append(char(byte));
        if (mask != 0) byte ^= mask;
        ++RxCount;
        if (proto.Shutdown) return;
        pos = pos >= Size ? 1 : pos + 1;
    }
    if (recording) recorder->ReportWrite(code, record);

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
        ReceiveBytes(chunk);
        RxWritePos += chunk;
        data += chunk;
        n -= chunk;
    }
}

void RxRing::Store(const uint8_t* data, int n) {
    if (n < 1) return;
    if (m_storing || ReceiveGuard) {
        m_pending.append(reinterpret_cast<const char*>(data), n);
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
