#include "link/demolink.h"

#include "sim/simdevice.h"

TDemoLink::TDemoLink() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TDemoLink::pump);
}

void TDemoLink::SetConfig(const SimConfig& config) {
    m_config = std::make_unique<SimConfig>(config);
}

void TDemoLink::SetProfile(SimProfile profile) {
    m_profile = uint8_t(profile);
}

TDemoLink::~TDemoLink() {
    setReceiver(nullptr);
    close();
}

uint32_t TDemoLink::now() const {
    const ILinkReceiver* r = receiver();
    return r ? r->now() : 0;
}

bool TDemoLink::open() {
    if (m_dev) return true;
    setFailure(OpenFailure::None);
    SimConfig cfg;
    if (m_config)
        cfg = *m_config;
    else
        cfg.profile = SimProfile(m_profile);
    m_dev = std::make_unique<SimDevice>(cfg);
    if (ILinkReceiver* r = receiver()) r->linkOpened();
    return true;
}

void TDemoLink::close() {
    if (!m_dev) return;
    m_timer.stop();
    m_dev.reset();
    if (ILinkReceiver* r = receiver()) r->linkClosed();
}

int TDemoLink::write(const uint8_t* data, int n) {
    if (n <= 0) return n;
    if (!m_dev) return -1;
    n = std::min(n, 256);
    m_dev->write(QByteArray(reinterpret_cast<const char*>(data), n), now());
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
    const int32_t wait = int32_t(m_dev->nextChunkDue(ChunkMs) - now());
    const int ms = std::clamp(wait, 1, 1000);
    if (!m_timer.isActive() || m_timer.remainingTime() > ms) m_timer.start(ms);
}

void TDemoLink::pump() {
    if (!m_dev) return;
    // Also when called inside the handling of earlier bytes (a wait nested in the frame
    // processor's event pumping): the receiver takes them after the bytes being handled, and the
    // wait sees them.
    const QByteArray bytes = m_dev->read(now());
    if (ILinkReceiver* r = receiver(); r && !bytes.isEmpty())
        r->bytesReceived(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()));
    if (m_dev) schedule();
}
