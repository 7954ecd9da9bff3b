#include "link/ecuport.h"

#include "link/comport.h"
#include "link/demolink.h"
#include "link/usbport.h"
#include "protocol/identify.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"
#include "sim/simdevice.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>

class TECUPort::Writer final : public IFrameWriter {
  public:
    explicit Writer(TECUPort& port) : m_p(port) {}
    bool IsOpen() const override { return m_p.IsOpen(); }
    int WriteBytes(const uint8_t* data, int n) override {
        TECULink* link = m_p.selectedLink();
        if (!link) return -1;
        const int written = link->write(data, n);
        // A refused USB write means no adapter on the other end: the search goes on.
        if (written < 0 && n > 0 && m_p.m_linkKind == lkUsb)
            StatusLine(m_p.m_s, QStringLiteral("\tПоиск Kamet"));
        return written;
    }

  private:
    TECUPort& m_p;
};

TECUPort::TECUPort(KametSession& session)
    : m_s(session), m_writer(std::make_unique<Writer>(*this)),
      m_sender(std::make_unique<CommandSender>(session, *m_writer)) {
    m_s.proto.Sending = false;
}

TECUPort::~TECUPort() {
    stopSearch();
    m_serial.reset();
    m_demo.reset();
    m_usb.reset(); // stops the USB library's device traffic
}

TECULink* TECUPort::selectedLink() const {
    switch (m_linkKind) {
    case lkSerial:
        return m_serial.get();
    case lkDemo:
        return m_demo.get();
    case lkUsb:
        return m_usb.get();
    default:
        return nullptr;
    }
}

bool TECUPort::IsOpen() const {
    const TECULink* link = selectedLink();
    return link && link->isOpen();
}

void TECUPort::SetUsbCalls(const Kamet202Calls& calls) {
    m_usbCalls = std::make_unique<Kamet202Calls>(calls);
}

void TECUPort::SetDemoConfig(const SimConfig& config) {
    m_demoConfig = std::make_unique<SimConfig>(config);
    if (m_demo) m_demo->SetConfig(config);
}

void TECUPort::wire(TECULink& link) {
    link.setReceiver(this);
}

void TECUPort::bytesReceived(const uint8_t* data, int n) {
    m_s.ring.append(data, n);
}

bool TECUPort::closing() const {
    return m_s.proto.Shutdown;
}

bool TECUPort::writing() const {
    return m_s.proto.Sending;
}

bool TECUPort::handlingBytes() const {
    return m_s.frames.ProcessingGuard || m_s.ring.receiving();
}

void TECUPort::lineDriven() {
    m_s.ring.RestartQuiet();
}

uint32_t TECUPort::now() const {
    return m_s.clock.now();
}

void TECUPort::Open(const QString& portName) {
    BusyScope busy(m_s.proto);
    m_s.proto.StreamCapacity = 0;
    m_s.ecu.State = sst_Idle;
    m_s.frames.ResetFrameLayout();
    m_s.ecu.ClearValues();
    m_s.ring.ResetReceiveState();
    SetActive(false);
    m_portSetting = portName;
    SelectPort(portName);
    SetActive(true);
}

void TECUPort::SelectPort(const QString& portName) {
    if (portName == m_portName && !portName.isEmpty()) return;
    const QString upper = portName.trimmed().toUpper();
    if (upper == QLatin1String("USB")) {
        m_portName = upper;
        m_linkKind = lkUsb;
        if (!m_usb) {
            m_usb =
                std::make_unique<TECUUSBPort>(m_usbCalls ? *m_usbCalls : Kamet202Calls::Library());
            wire(*m_usb);
        }
        return;
    }
    if (upper == QLatin1String("DEMO")) {
        m_portName = upper;
        m_linkKind = lkDemo;
        if (!m_demo) {
            m_demo = std::make_unique<TDemoLink>();
            if (m_demoConfig) m_demo->SetConfig(*m_demoConfig);
            wire(*m_demo);
        }
        return;
    }
    // A device path is case-sensitive on this system; only COM names and the two keywords are
    // written in capitals.
#ifdef Q_OS_WIN
    m_portName = upper;
#else
    static const QRegularExpression comName(QStringLiteral("^COM[0-9]+$"));
    m_portName = comName.match(upper).hasMatch() ? upper : portName.trimmed();
#endif
    m_linkKind = lkSerial;
    if (!m_serial) {
        m_serial = std::make_unique<TECUComPort>();
        wire(*m_serial);
    }
    m_serial->SetPortName(m_portName);
}

void TECUPort::reportOpenFailure(TECULink* link) {
    const QString caption = QStringLiteral("Ошибка подключения");
    QString text = QStringLiteral("Ошибка при попытке подключения к порту \"%1\"\r")
                       .arg(PortNameForDisplay(m_portName));
    if (m_linkKind == lkUsb) {
        // The USB link only starts its poll; nothing about the port can be busy.
        text.chop(1);
    } else if (link) {
        // Only a port held by another program is called busy: a missing path, a folder or a
        // denied device needs a different remedy, and the detail names it.
        const QString detail = link->failureDetail();
        if (link->failure() == OpenFailure::Busy || detail.isEmpty()) {
            text += QStringLiteral("Возможно порт занят другой программой");
            if (!detail.isEmpty()) text += QLatin1Char('\r') + detail;
        } else {
            text += detail;
        }
    }
    if (onOpenFailure)
        onOpenFailure(caption, text);
    else
        StatusLine(m_s, StatusStyle::Error + text);
}

void TECUPort::SetActive(bool active) {
    m_sender->NextSendTick = 0;
    TECULink* link = selectedLink();
    if (active) {
        // The demo model follows the profile the program is set to when it opens.
        if (link && link == m_demo.get()) m_demo->SetProfile(SimProfile(m_s.ecu.Profile));
        if (link && !link->isOpen() && !link->open()) reportOpenFailure(link);
        return;
    }
    if (link) link->close();
    stopSearch();
    // Whatever was under way over the link has ended with it.
    ++m_s.proto.StopRequests;
    m_s.proto.StopAckOwed = false;
    m_s.proto.TestInFlight = false;
    // Whatever the ECU was doing, nothing reaches this program from it any more.
    NoteStreamStopped(m_s);
    if (!m_s.proto.Shutdown) {
        m_s.ecu.State = sst_Idle;
        if (m_s.seams.events) m_s.seams.events->ReadyChanged(false);
    }
}

void TECUPort::portOpened() {
    m_sender->NextSendTick = 0;
    if (m_s.seams.events) m_s.seams.events->PortOpened(m_portName);
    m_s.ecu.State = sst_Searching;
    StatusLine(m_s, QStringLiteral("\tПорт %1 открыт").arg(PortNameForDisplay(m_portName)));
    if (m_s.seams.replyTimer) m_s.seams.replyTimer->StartSearch();
}

void TECUPort::portClosed() {
    m_sender->NextSendTick = 0;
    if (m_s.proto.Shutdown) return;
    if (m_s.seams.events) {
        m_s.seams.events->ReadyChanged(false);
        m_s.seams.events->PortClosed();
    }
    StatusLine(m_s, StatusStyle::Heading + QStringLiteral("Порт закрыт"));
}

void TECUPort::linkLost() {
    // The device vanished under an open port: say so, close the link first (nothing more may be
    // written to a dead device), then disconnect the way the user's Disconnect would, so a
    // running monitor stops instead of waiting for bytes forever.
    StatusLine(m_s,
               StatusStyle::Error + QStringLiteral("Связь с адаптером потеряна: порт %1 закрыт")
                                        .arg(PortNameForDisplay(m_portName)));
    SetActive(false);
    if (m_s.seams.events && !m_s.proto.Shutdown) m_s.seams.events->LinkLost(LinkLoss::DeviceGone);
}

void TECUPort::stopSearch() {
    if (m_s.seams.replyTimer) m_s.seams.replyTimer->StopTimers();
}

bool TECUPort::SerialLine() const {
    return m_linkKind == lkSerial && m_serial;
}

void TECUPort::PrepareLines() {
    if (SerialLine()) m_serial->PrepareLines();
}

int TECUPort::Send(uint8_t command, int length, const uint8_t* payload) {
    return m_sender->Send(command, length, payload);
}

void TECUPort::serveEventsFor(int ms) {
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    // The deadline timer guarantees a wake-up; any event before it (bytes arriving, a tick)
    // wakes the wait earlier so it can look at the ring again.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.start(ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TECUPort::drainLink() {
    if (TECULink* link = selectedLink(); link && link->isOpen()) link->Drain();
}

int TECUPort::WaitBytes(int n, int timeoutMs) {
    const uint32_t start = m_s.clock.now();
    while (m_s.ring.count() < n) {
        QCoreApplication::processEvents();
        drainLink();
        if (m_s.proto.Shutdown) return -1;
        if (m_s.ring.count() >= n) break;
        const uint32_t elapsed = m_s.clock.now() - start;
        if (elapsed > uint32_t(timeoutMs)) return m_s.ring.count();
        serveEventsFor(int(uint32_t(timeoutMs) - elapsed + 1));
    }
    return m_s.ring.count();
}

bool TECUPort::WaitQuiet(int quietMs) {
    const uint32_t start = m_s.clock.now();
    uint32_t t = start + 1;
    while (!m_s.proto.Shutdown && t - start <= 1000) {
        QCoreApplication::processEvents();
        drainLink();
        const uint32_t last = m_s.ring.lastRxTick();
        // LastRxTick 0: nothing received since the receive state was reset.
        if (last == 0 || (int32_t(t - last) > 0 && t - last > uint32_t(quietMs))) return true;
        t = m_s.clock.now();
        serveEventsFor(10);
    }
    return false;
}

void TECUPort::StopStream() {
    if (!IsOpen()) {
        NoteStreamStopped(m_s);
        return;
    }
    BusyScope busy(m_s.proto);
    const uint8_t state = m_s.ecu.State;
    const uint32_t stops = m_s.proto.StopRequests;
    m_s.ecu.State = sst_Busy;
    // Whether the ECU still streams is judged from the last byte received. After the window
    // was held up (a long paint, a dialog), bytes may be waiting in the link unread: taken in
    // first, they show a running stream as running, so the stop is sent and no test command
    // ever meets the stream's frames.
    drainLink();
    const uint32_t now = m_s.clock.now();
    if (now - m_s.ring.lastRxTick() < 900) {
        // The acknowledgement is taken only from bytes that come after this stop byte: a 0xCF
        // still unread from an earlier stop would end the wait at once and then be missing here,
        // only to turn up as the answer to the next request.
        m_s.ring.ForgetStale();
        const uint8_t stop = ecuStop;
        Send(cmdPassThrough, 1, &stop);
        m_s.proto.StopAckOwed = true;
        const uint32_t begin = m_s.clock.now();
        bool acked = false;
        while (!acked) {
            if (WaitBytes(1, 50) < 0) break;
            while (m_s.ring.count() > 0) {
                if (m_s.ring.ReadByte() == ecuStopAck) {
                    acked = true;
                    m_s.proto.StopAckOwed = false;
                    break;
                }
            }
            const uint32_t t = m_s.clock.now();
            if (t - m_s.ring.lastRxTick() > 500) break;
            // An ECU that keeps sending and never acknowledges must not hold the program.
            if (t - begin > uint32_t(StopStreamLimitMs)) break;
        }
    }
    // A stop of the user's served inside the wait has set the state it leaves (idle, the port
    // closed): that one stands, not the state from before.
    if (m_s.proto.StopRequests == stops) m_s.ecu.State = state;
    // Acknowledged or given up on: either way the program no longer treats the ECU as streaming.
    NoteStreamStopped(m_s);
}

void TECUPort::ResetAdapter() {
    m_s.ring.ResetReceiveState();
    m_s.ring.RestartQuiet();
    if (m_linkKind == lkSerial && m_serial) m_serial->BreakPulse();
}
