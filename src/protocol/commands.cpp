/*
 * Builds adapter command frames and writes them to the link. BuildFrame lays the header and the
 * masked payload into a 1-based buffer. CommandSender::Send builds into its TxBuffer, reports the
 * payload to the recorder while it records, then writes the frame. It writes the whole frame at
 * once, or, for the A/T profile, the header first and then each payload byte after a pacing gap
 * kept in NextSendTick across calls.
 */
#include "protocol/commands.h"

#include "protocol/session.h"

#include <QThread>

// Example: 255 gives "FF" and 5 gives "05"; negative values print in their 32-bit unsigned form.
QString ByteHex(int value) {
    return QString::number(uint32_t(value), 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

int BuildFrame(std::array<uint8_t, 257>& tx, uint8_t command, int length, const uint8_t* payload,
               uint8_t txMask) {
    if (length < 0) length = 0;
    tx[1] = 0x55;
    tx[2] = 0xAA;
    tx[3] = command;
    tx[4] = uint8_t(length);
    // The total is the four header bytes plus the payload, capped at 256: a 10-byte payload gives
    // 14.
    const int total = std::min(length + 4, 256);
    for (int pos = 5; pos <= total; ++pos) {
        uint8_t b = payload[pos - 5];
        if (txMask != 0) b ^= txMask;
        tx[pos] = b;
    }
    return total;
}

bool IsAtWakeup(const ProtocolState& s, int length, const uint8_t* payload) {
    return length == 3 && payload[0] == s.CommandTable[ctWakeLead] &&
           payload[1] == s.CommandTable[ctWakeLead] && payload[2] == s.CommandTable[ctAtWake];
}

CommandSender::CommandSender(KametSession& session, IFrameWriter& writer)
    : sleep([](int ms) { QThread::msleep(ulong(ms)); }), m_s(session), m_w(writer) {}

int CommandSender::Send(uint8_t command, int length, const uint8_t* payload) {
    if (!m_w.IsOpen()) return 0;
    // A negative length or a missing payload sends a bare header.
    if (length < 0 || (length > 0 && !payload)) length = 0;
    const int total = BuildFrame(TxBuffer, command, length, payload, m_s.proto.TxMask);
    const int payloadLen = total - 4;

    if (IExchangeRecorder* rec = m_s.seams.recorder; rec && rec->Recording()) {
        rec->ReportWrite(command,
                         QByteArray(reinterpret_cast<const char*>(&TxBuffer[5]), payloadLen));
    }

    int last = 0;
    m_s.proto.Sending = true;
    // Pacing example: with a 3-byte payload and a 60 ms gap, the header goes at once, then each
    // byte waits until 60 ms after the one before it, including the last byte of the previous
    // call.
    if (m_s.ecu.Profile == ProfileAT) {
        last = m_w.WriteBytes(&TxBuffer[1], 4);
        if (last >= 0 && payloadLen > 0) {
            const int gap = IsAtWakeup(m_s.proto, length, payload) ? WakeGapMs : PaceGapMs;
            for (int j = 1; j <= payloadLen; ++j) {
                // 0 means nothing was sent since the link opened: no gap to keep.
                while (NextSendTick != 0 && !tickAtOrAfter(m_s.clock.now(), NextSendTick))
                    sleep(10);
                const int n = m_w.WriteBytes(&TxBuffer[4 + j], 1);
                if (n < 0) break;
                last = n;
                NextSendTick = m_s.clock.now() + uint32_t(gap);
                // 0 is reserved for no pending gap, so a tick that wraps to 0 is moved to 1.
                if (NextSendTick == 0) NextSendTick = 1;
            }
        }
    } else {
        last = m_w.WriteBytes(&TxBuffer[1], total);
    }
    m_s.proto.Sending = false;
    // A failed write reports 0.
    return last < 0 ? 0 : last;
}
