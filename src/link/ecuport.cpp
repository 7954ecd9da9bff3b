#include "link/ecuport.h"

#include "link/comport.h"
#include "link/demolink.h"
#include "link/usbport.h"
#include "protocol/identify.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>

class TECUPort::Writer final : public IFrameWriter {
  public:
    explicit Writer(TECUPort& port) : m_p(port) {}
    bool IsOpen() const override { return m_p.IsOpen(); }
    int WriteBytes(const uint8_t* data, int n) override {
        TECULink* link = m_p.selectedLink();
        return link ? link->WriteBytes(data, n) : -1;
    }

  private:
    TECUPort& m_p;
};

TECUPort::TECUPort(KametSession& session)
    : m_s(session), m_writer(std::make_unique<Writer>(*this)),
      m_sender(std::make_unique<CommandSender>(session, *m_writer)) {
    m_searchTimer.setInterval(5000);
    m_replyTimer.setInterval(50);
    m_replyTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &TECUPort::SearchTick);
    connect(&m_replyTimer, &QTimer::timeout, this, &TECUPort::ReplyTick);
    m_s.proto.Sending = false;
    m_s.seams.replyTimer = this;
}

TECUPort::~TECUPort() {
    if (m_s.seams.replyTimer == this) m_s.seams.replyTimer = nullptr;
    StopTimers();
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
    return link && link->IsOpen();
}

void TECUPort::SetDemoConfig(const SimConfig& config) {
    m_demoConfig = std::make_unique<SimConfig>(config);
    if (m_demo) m_demo->SetConfig(config);
}

void TECUPort::wire(TECULink& link) {
    link.afterOpen = [this] { portOpened(); };
    link.afterClose = [this] { portClosed(); };
    link.lost = [this] { linkLost(); };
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
            m_usb = std::make_unique<TECUUSBPort>(m_s);
            wire(*m_usb);
        }
        return;
    }
    if (upper == QLatin1String("DEMO")) {
        m_portName = upper;
        m_linkKind = lkDemo;
        if (!m_demo) {
            m_demo = std::make_unique<TDemoLink>(m_s);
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
        m_serial = std::make_unique<TECUComPort>(m_s);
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
        if (link && !link->IsOpen() && !link->Open()) reportOpenFailure(link);
        return;
    }
    if (link) link->Close();
    StopTimers();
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
    m_searchCount = 0;
    StatusLine(m_s, QStringLiteral("\tПорт %1 открыт").arg(PortNameForDisplay(m_portName)));
    m_searchTimer.setInterval(100);
    if (!m_s.proto.Shutdown) m_searchTimer.start();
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

void TECUPort::StopTimers() {
    m_searchTimer.stop();
    m_replyTimer.stop();
}

void TECUPort::ArmReplyTimer() {
    if (!m_replyTimer.isActive()) m_replyTimer.start();
}

void TECUPort::SearchTick() {
    if (m_s.ecu.State != sst_Searching) return;
    if (m_s.proto.Shutdown) {
        m_searchTimer.stop();
        return;
    }
    if (m_searchTimer.interval() != 3000) m_searchTimer.setInterval(3000);
    ++m_searchCount;
    if (m_s.seams.events) m_s.seams.events->ShowWait(QStringLiteral("Поиск Kamet"));
    {
        // While the line is checked, what arrives is only stored: a stream's bytes would
        // otherwise start an identification on them inside the waits below.
        m_s.ecu.State = sst_Busy;
        const uint32_t stops = m_s.proto.StopRequests;
        if (!WaitQuiet(100)) {
            // Something keeps talking, most likely an ECU stream left running: ask it to stop.
            const uint8_t stop = ecuStop;
            Send(cmdPassThrough, 1, &stop);
            // Still talking: the stream's client ended without a stop and the adapter still
            // masks with that session's masks, so the plain stop byte did not reach the ECU as
            // one. Learn the masks from the adapter's identity and stop it under them.
            if (!WaitQuiet(200) && IsOpen() && !m_s.proto.Shutdown &&
                m_s.proto.StopRequests == stops && RecoverRunningStream(m_s, *this))
                WaitQuiet(200);
        }
        // A disconnect served inside the waits has set the state it leaves.
        if (m_s.proto.StopRequests == stops && m_s.ecu.State == sst_Busy)
            m_s.ecu.State = sst_Searching;
    }
    // The quiet wait serves events: the user may have disconnected meanwhile, or the reply tick
    // may already have identified the adapter. Neither wants an adapter reset (400 ms of break
    // on a dead port) nor another identification request.
    if (m_s.ecu.State != sst_Searching || !IsOpen()) return;
    if (m_linkKind == lkSerial && m_serial) {
        if (++m_s.proto.SearchAttempts > 2) {
            if (m_s.seams.events) m_s.seams.events->ShowWait(QStringLiteral("Поиск Kamet"));
            ResetAdapter();
            m_s.proto.SearchAttempts = 0;
        }
        m_serial->PrepareLines();
    }
    Send(cmdIdentify, 0, nullptr);
}

void TECUPort::ReplyTick() {
    m_replyTimer.stop();
    if (m_s.proto.ReplyTickGuard || m_s.proto.Shutdown) return;
    m_s.proto.ReplyTickGuard = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_s.proto.ReplyTickGuard};
    if (m_s.ecu.State == sst_Searching) {
        IdentifySequence(m_s, *this);
    } else if (m_s.ecu.State == sst_Ready) {
        m_s.ecu.State = sst_Idle;
        StopStream();
        m_s.ecu.State = sst_Ready;
    } else if (m_s.ecu.State == sst_Streaming) {
        m_s.frames.ConfirmByQuiet();
    }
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
    if (TECULink* link = selectedLink(); link && link->IsOpen()) link->Drain();
}

int TECUPort::WaitBytes(int n, int timeoutMs) {
    const uint32_t start = m_s.clock.now();
    while (m_s.ring.RxCount < n) {
        QCoreApplication::processEvents();
        drainLink();
        if (m_s.proto.Shutdown) return -1;
        if (m_s.ring.RxCount >= n) break;
        const uint32_t elapsed = m_s.clock.now() - start;
        if (elapsed > uint32_t(timeoutMs)) return m_s.ring.RxCount;
        serveEventsFor(int(uint32_t(timeoutMs) - elapsed + 1));
    }
    return m_s.ring.RxCount;
}

bool TECUPort::WaitQuiet(int quietMs) {
    const uint32_t start = m_s.clock.now();
    uint32_t t = start + 1;
    while (!m_s.proto.Shutdown && t - start <= 1000) {
        QCoreApplication::processEvents();
        drainLink();
        const uint32_t last = m_s.ring.LastRxTick;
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
    const uint32_t now = m_s.clock.now();
    if (now - m_s.ring.LastRxTick < 900) {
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
            while (m_s.ring.RxCount > 0) {
                if (m_s.ring.ReadByte() == ecuStopAck) {
                    acked = true;
                    m_s.proto.StopAckOwed = false;
                    break;
                }
            }
            const uint32_t t = m_s.clock.now();
            if (t - m_s.ring.LastRxTick > 500) break;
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
    m_s.ring.LastRxTick = m_s.clock.now();
    if (m_linkKind == lkSerial && m_serial) m_serial->BreakPulse();
}
