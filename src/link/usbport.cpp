#include "link/usbport.h"

#include "protocol/identify.h"
#include "protocol/session.h"

#include <kamet202.h>

#ifndef Q_OS_WIN
#include <standin.h>
#endif

#include <algorithm>

Kamet202Calls Kamet202Calls::Library() {
    Kamet202Calls c;
    c.writeBuff = &kamet_usb_write_buff;
    c.readBuff = &kamet_usb_read_buff;
    c.stop = &kamet_usb_stop;
    return c;
}

TECUUSBPort::TECUUSBPort(KametSession& session, const Kamet202Calls& calls)
    : m_s(session), m_calls(calls) {
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &TECUUSBPort::PollTick);
}

TECUUSBPort::~TECUUSBPort() {
    m_poll.stop();
    if (m_calls.stop) m_calls.stop();
}

QString TECUUSBPort::DevicePath() {
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\KAMET202USB_0");
#else
    return QString::fromStdString(kamet202::standin::DevicePath());
#endif
}

bool TECUUSBPort::Open() {
    if (IsOpen()) return true;
    setFailure(OpenFailure::None);
    // Opening only starts the poll: the library starts reading the device at its first call.
    m_poll.start();
    if (afterOpen) afterOpen();
    return true;
}

void TECUUSBPort::Close() {
    if (!IsOpen()) return;
    m_poll.stop();
    if (!m_s.proto.Shutdown && afterClose) afterClose();
}

int TECUUSBPort::WriteBytes(const uint8_t* data, int n) {
    if (n <= 0) return n;
    if (!m_calls.writeBuff) return -1;
    int32_t count = std::min(n, 256);
    if (m_calls.writeBuff(data, 0, &count) != 0) {
        // No adapter on the other end (or it refused): the search goes on.
        StatusLine(m_s, QStringLiteral("\tПоиск Kamet"));
        return -1;
    }
    return int(count);
}

void TECUUSBPort::PollTick() {
    // The timer keeps out of a pass over earlier bytes; a wait nested in one drains (Drain).
    if (m_s.frames.ProcessingGuard || m_s.ring.ReceiveGuard) return;
    poll();
}

void TECUUSBPort::Drain() {
    if (m_s.frames.ProcessingGuard || m_s.ring.ReceiveGuard) poll();
}

void TECUUSBPort::poll() {
    RxRing& ring = m_s.ring;
    if (m_polling || !m_calls.readBuff) return;
    m_polling = true;
    while (!m_s.proto.Shutdown && !m_s.proto.Sending) {
        const int room = ring.ContiguousRoom(RxRing::Size);
        int32_t count = room;
        m_calls.readBuff(&ring.RxBuffer[size_t(ring.RxWritePos)], 0, &count);
        if (count <= 0) break;
        count = std::min<int32_t>(count, room); // a library that overfills is not believed
        ring.Accept(int(count));
    }
    m_polling = false;
    if (m_s.proto.Shutdown) m_poll.stop();
}
