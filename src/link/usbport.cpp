#include "link/usbport.h"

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

TECUUSBPort::TECUUSBPort(const Kamet202Calls& calls) : m_calls(calls) {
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

bool TECUUSBPort::open() {
    if (isOpen()) return true;
    setFailure(OpenFailure::None);
    // Opening only starts the poll: the library starts reading the device at its first call.
    m_poll.start();
    if (ILinkReceiver* r = receiver()) r->linkOpened();
    return true;
}

void TECUUSBPort::close() {
    if (!isOpen()) return;
    m_poll.stop();
    if (ILinkReceiver* r = receiver(); r && !r->closing()) r->linkClosed();
}

int TECUUSBPort::write(const uint8_t* data, int n) {
    if (n <= 0) return n;
    if (!m_calls.writeBuff) return -1;
    int32_t count = std::min(n, 256);
    // No adapter on the other end (or it refused).
    if (m_calls.writeBuff(data, 0, &count) != 0) return -1;
    return int(count);
}

void TECUUSBPort::PollTick() {
    // The timer keeps out of the handling of earlier bytes; a wait nested in it drains (Drain).
    if (const ILinkReceiver* r = receiver(); r && r->handlingBytes()) return;
    poll();
}

void TECUUSBPort::Drain() {
    if (const ILinkReceiver* r = receiver(); r && r->handlingBytes()) poll();
}

void TECUUSBPort::poll() {
    if (m_polling || !m_calls.readBuff) return;
    m_polling = true;
    for (ILinkReceiver* r = receiver(); r && !r->closing() && !r->writing(); r = receiver()) {
        const int room = int(m_readBuffer.size());
        int32_t count = room;
        m_calls.readBuff(m_readBuffer.data(), 0, &count);
        if (count <= 0) break;
        count = std::min<int32_t>(count, room); // a library that overfills is not believed
        r->bytesReceived(m_readBuffer.data(), int(count));
    }
    m_polling = false;
    if (const ILinkReceiver* r = receiver(); r && r->closing()) m_poll.stop();
}
