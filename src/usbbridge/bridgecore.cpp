#include "bridgecore.h"

#include <algorithm>
#include <exception>

namespace kamet202 {

bool BridgeCore::Transfer(uint8_t op, uint16_t value, int32_t& count, uint8_t* out) {
    if (!m_device.Open()) {
        count = 0;
        return false;
    }
    const uint8_t in[5] = {op, uint8_t(value & 0xFF), uint8_t(value >> 8), 0, 0};
    const int size = count < 0 ? MaxReply : std::min<int32_t>(count, MaxReply);
    bool ok = false;
    for (int attempt = 0; attempt < TransferAttempts && m_running.load(); ++attempt) {
        int got = -1;
        try {
            got = m_device.Request(in, out, size);
        } catch (const std::exception&) {
            got = -1; // a device that throws has delivered nothing
        }
        ok = got >= 1;
        count = got < 0 ? 0 : std::min(got, size);
        if (ok) break;
    }
    m_device.Close();
    return ok;
}

uint32_t BridgeCore::WriteBuff(const uint8_t* data, int32_t* count) {
    if (!count) return 1;
    if (*count <= 0 || !data) {
        const bool nothing = *count <= 0;
        *count = 0;
        return nothing ? 0 : 1;
    }
    const int32_t n = *count;
    m_writing.fetch_add(1);
    uint32_t result = 0;
    int32_t sent = 0;
    while (sent < n && m_running.load()) {
        result = 1;
        if (!AcquireAccess(m_accessTimeoutMs.load())) {
            if (m_running.load()) ShowLibraryError(); // not when the wait ended for a stop
            break;
        }
        uint8_t reply[1];
        int32_t c = 1;
        if (Transfer(OpWriteByte, data[sent], c, reply)) result = 0;
        ReleaseAccess();
        if (result == 1) break;
        ++sent;
    }
    m_writing.fetch_sub(1);
    *count = sent;
    return result;
}

uint32_t BridgeCore::ReadBuff(uint8_t* dest, int32_t* count) {
    if (!count) return 0;
    if (*count <= 0 || !dest) {
        *count = 0;
        return 0;
    }
    int32_t n = 0;
    uint32_t r = m_readIndex.load(std::memory_order_relaxed);
    const uint32_t w = m_writeIndex.load(std::memory_order_acquire);
    while (n < *count && m_running.load() && r != w) {
        dest[n++] = m_ring[r];
        r = (r + 1) % RingSize;
    }
    m_readIndex.store(r, std::memory_order_release);
    *count = n;
    return 0;
}

uint32_t BridgeCore::Stop() {
    m_running.store(false);
    return 0;
}

uint32_t BridgeCore::Buffered() const {
    const uint32_t w = m_writeIndex.load(std::memory_order_acquire);
    const uint32_t r = m_readIndex.load(std::memory_order_acquire);
    return (w + RingSize - r) % RingSize;
}

int BridgeCore::Poll() {
    if (!AcquireAccess(m_accessTimeoutMs.load())) {
        if (m_running.load()) ShowLibraryError();
        return 1;
    }
    if (m_running.load()) {
        uint8_t out[MaxReply + 1];
        int32_t count = MaxReply + 1;
        if (!Transfer(OpRead, 0, count, out)) {
            ReleaseAccess();
            return 1;
        }
        // The first byte of a read reply is the device's own, not data. A full ring drops what
        // does not fit: overtaking the read index would turn 8 KiB of unread bytes into an
        // "empty" ring and hand the caller stale bytes mixed with new ones.
        uint32_t w = m_writeIndex.load(std::memory_order_relaxed);
        const uint32_t r = m_readIndex.load(std::memory_order_acquire);
        for (int k = 1; k < count && m_running.load(); ++k) {
            const uint32_t next = (w + 1) % RingSize;
            if (next == r) {
                m_dropped.fetch_add(uint64_t(count - k));
                break;
            }
            m_ring[w] = out[k];
            w = next;
        }
        m_writeIndex.store(w, std::memory_order_release);
    }
    ReleaseAccess();
    return 0;
}

void BridgeCore::ShowLibraryError() {
    ReleaseAccess();
    if (m_messageShown.exchange(true)) return;
    if (ErrorReporter reporter = m_errorReporter.load())
        reporter(m_errorContext);
    else
        ShowErrorBox();
    m_messageShown.store(false);
}

void BridgeCore::ReaderMain() {
    if (m_instanceTaken.load()) {
        if (WaitInstanceOrStop() == Wake::Stop) return;
        m_instanceTaken.store(false);
        // Whatever this process may have seen before is not ours to deliver: start empty.
        m_writeIndex.store(m_readIndex.load(std::memory_order_acquire), std::memory_order_release);
    }
    StartTicks();
    for (;;) {
        if (WaitTickOrStop() == Wake::Stop) break;
        bool stop = false;
        while (m_running.load()) {
            if (Poll() == 0) {
                YieldToWaiters();
                continue;
            }
            // No device, or it refuses: try again in about two seconds.
            stop = WaitStop(FailedPollPauseMs);
            break;
        }
        if (stop) break;
    }
    StopTicks();
}

} // namespace kamet202
