#include "link/demolink.h"

#include "protocol/session.h"

TDemoLink::TDemoLink(KametSession& session) : m_s(session) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TDemoLink::pump);
}

TDemoLink::~TDemoLink() {
    afterClose = nullptr;
    Close();
}

bool TDemoLink::Open() {
    if (m_dev) return true;
    setFailure(OpenFailure::None);
    SimConfig cfg = m_config;
    if (!m_hasConfig) cfg.profile = SimProfile(m_s.ecu.Profile);
    m_dev = std::make_unique<SimDevice>(cfg);
    if (afterOpen) afterOpen();
    return true;
}

void TDemoLink::Close() {
    if (!m_dev) return;
    m_timer.stop();
    m_dev.reset();
    if (afterClose) afterClose();
}

int TDemoLink::WriteBytes(const uint8_t* data, int n) {
    if (n <= 0) return n;
    if (!m_dev) return -1;
    n = std::min(n, 256);
    m_dev->write(QByteArray(reinterpret_cast<const char*>(data), n), m_s.clock.now());
    schedule();
    return n;
}

void TDemoLink::schedule() {
    if (!m_dev || !m_dev->hasPending()) {
        m_timer.stop();
        return;
    }
    // Bytes are handed over in pieces, a reply whole, a stream frame with the start of the next
    // one, or at most ChunkMs of a longer run, as a USB serial adapter delivers them: one
    // wake-up per piece instead of one per byte. A frame's piece carries the bytes that confirm
    // it, so a running stream never leaves a finished frame waiting for the line to fall quiet.
    const int32_t wait = int32_t(m_dev->nextChunkDue(ChunkMs) - m_s.clock.now());
    const int ms = std::clamp(wait, 1, 1000);
    if (!m_timer.isActive() || m_timer.remainingTime() > ms) m_timer.start(ms);
}

void TDemoLink::pump() {
    if (!m_dev) return;
    // Also when called inside a pass over earlier bytes (a wait nested in the frame processor's
    // event pumping): the ring takes them after the bytes being handled, and the wait sees them.
    const QByteArray bytes = m_dev->read(m_s.clock.now());
    if (!bytes.isEmpty())
        m_s.ring.Store(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()));
    if (m_dev) schedule();
}
