#include "link/engine.h"

#include "link/ecuport.h"
#include "protocol/identify.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

StatusMessage StatusMessage::fromLine(const QString& line, int plainPrefix) {
    StatusMessage m;
    m.plainPrefix = plainPrefix;
    // Control characters lead a styled line; the tab is indentation and stays in the text.
    if (!line.isEmpty() && line.at(0).unicode() < 32 && line.at(0) != StatusStyle::Detail) {
        m.style = line.at(0);
        m.text = line.mid(1);
    } else {
        m.text = line;
    }
    return m;
}

KametEngine::KametEngine(TickSource* clock, QObject* parent)
    : QObject(parent), m_session(std::make_unique<KametSession>(clock)) {
    qRegisterMetaType<AdapterIdentity>();
    qRegisterMetaType<EcuIdentity>();
    qRegisterMetaType<StatusMessage>();
    qRegisterMetaType<LinkLoss>();
    // A fresh session is every flag cleared and a new catalogue.
    m_session->ring.ResetReceiveState();
    m_session->seams.events = this;
    m_port = std::make_unique<TECUPort>(*m_session);
}

KametEngine::~KametEngine() {
    m_session->proto.Shutdown = true;
    m_session->proto.BusyCounter = 1000;
    m_session->seams = Seams{};
    m_port.reset();
}

bool KametEngine::streaming() const {
    return m_session->ecu.State == sst_Streaming;
}

void KametEngine::openPort(const QString& portName) {
    m_port->Open(portName);
}

void KametEngine::closePort() {
    m_port->SetActive(false);
}

bool KametEngine::startStream(bool stopFirst) {
    ProtocolState& p = m_session->proto;
    if (p.Shutdown || p.BusyCounter != 0 || m_session->ecu.State != sst_Ready) return false;
    StartStream(*m_session, *m_port, stopFirst);
    return streaming();
}

void KametEngine::stopStream() {
    m_session->ecu.State = sst_Idle;
    m_port->StopStream();
}

FaultReadResult
KametEngine::readFaultCodes(const std::function<QString(const QString&)>& findRemark) {
    return ReadFaultCodes(*m_session, *m_port, findRemark);
}

void KametEngine::clearFaultCodes() {
    ClearFaultCodes(*m_session, *m_port);
}

void KametEngine::shutdown() {
    m_session->proto.BusyCounter = 1000;
    m_session->proto.Shutdown = true;
    m_port->StopTimers();
}

void KametEngine::AddStatusLine(const QString& text, int plainPrefix) {
    emit statusMessage(StatusMessage::fromLine(text, plainPrefix));
}

void KametEngine::AdapterIdentified() {
    const KametSession& s = *m_session;
    AdapterIdentity a;
    a.serial = s.ecu.AdapterSerial;
    a.firmware = s.ecu.AdapterFirmware;
    a.txMask = s.proto.TxMask;
    a.rxMask = s.proto.RxMask;
    a.commandTable = s.proto.CommandTable;
    emit adapterIdentified(a);
}

void KametEngine::EcuIdentified() {
    TECU& ecu = m_session->ecu;
    EcuIdentity e;
    e.profile = ecu.Profile;
    e.partNumber = ecu.EcuNumber;
    e.streamCapacity = m_session->proto.StreamCapacity;
    for (int kind = 1; kind < KindCount; ++kind)
        if (ecu.Item(TTypeIOPanel(kind))->Supported) e.supported.push_back(kind);
    emit ecuIdentified(e);
}
