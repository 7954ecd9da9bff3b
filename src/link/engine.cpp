/*
 * Wraps one session shared by the port, the adapter search and the active-test runner. It exposes
 * queries and commands over that session and republishes what the session's parts report as Qt
 * signals. Exchanges go through exclusive(), which refuses while another exchange, a frame hold,
 * shutdown or a receive or frame pass is under way. User actions that arrive during a pass are
 * queued and run by a zero-delay timer once the pass returns; they are dropped if a stop came in
 * between. Replay swaps a ReplaySource in for the port and restores the earlier profile when it
 * closes.
 */
#include "link/engine.h"

#include "link/ecuport.h"
#include "link/replaysource.h"
#include "link/usbport.h"
#include "protocol/consumercall.h"
#include "protocol/identify.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

#include <QMetaMethod>

namespace {

// Marks one of the engine's exchanges for its lifetime.
class ExchangeScope {
  public:
    // Sets the flag on entry and clears it in the destructor, so an exchange that throws still
    // releases the link. It clears rather than restores, which is sound only because exclusive()
    // never nests: the raised flag makes exchangeBusy() refuse.
    explicit ExchangeScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ExchangeScope() { m_flag = false; }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

  private:
    bool& m_flag;
};

} // namespace

// Splits a leading style character off the text. For example, a line beginning with a control
// character other than StatusStyle::Detail gives that character as style and the rest as text. A
// line starting with a letter keeps its whole text and a null style.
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
    // Registered so these types can travel through queued signal connections.
    qRegisterMetaType<AdapterIdentity>();
    qRegisterMetaType<EcuIdentity>();
    qRegisterMetaType<StatusMessage>();
    qRegisterMetaType<LinkLoss>();
    qRegisterMetaType<FaultReadResult>();
    qRegisterMetaType<ActiveTestRunner::Result>();
    // A fresh session is every flag cleared and a new catalogue.
    m_session->ring.ResetReceiveState();
    // The seams are set before the port is made, so the port, search and runner report to this
    // engine from their first call.
    m_session->seams.events = this;
    m_session->seams.stream = this;
    // Built in dependency order: the search and runner below hold references to the session and
    // the port, so the port must exist first.
    m_port = std::make_unique<TECUPort>(*m_session);
    m_port->onOpenFailure = [this](const QString& caption, const QString& text) {
        // Falls back to an error status line when no slot is connected to openFailed, so an open
        // failure is never silent.
        if (isSignalConnected(QMetaMethod::fromSignal(&KametEngine::openFailed)))
            emit openFailed(caption, text);
        else
            AddStatusLine(StatusStyle::Error + text);
    };
    m_search = std::make_unique<SearchSequence>(*m_session, *m_port);
    m_runner = std::make_unique<ActiveTestRunner>(*m_session, *m_port,
                                                  static_cast<IActiveTestHost*>(this));
    // Parented to the engine, so Qt deletes it; single-shot, because runDeferred re-arms it only
    // when it must wait again.
    m_deferTimer = new QTimer(this);
    m_deferTimer->setSingleShot(true);
    connect(m_deferTimer, &QTimer::timeout, this, &KametEngine::runDeferred);
}

KametEngine::~KametEngine() {
    // Raising Shutdown and the busy count first ends any waits still running and stops frame
    // processing. Cutting the seams then keeps the parts being destroyed from calling back into
    // the engine. The runner and search go before the port they reference, while the session still
    // exists.
    m_session->proto.Shutdown = true;
    m_session->proto.BusyCounter = 1000;
    m_session->seams = Seams{};
    m_runner.reset();
    m_search.reset();
    m_port.reset();
}

bool KametEngine::streaming() const {
    return m_session->ecu.State == sst_Streaming;
}

bool KametEngine::shuttingDown() const {
    return m_session->proto.Shutdown;
}

uint8_t KametEngine::profile() const {
    return m_session->ecu.Profile;
}

uint8_t KametEngine::ecuState() const {
    return m_session->ecu.State;
}

const TECU& KametEngine::catalogue() const {
    return m_session->ecu;
}

int KametEngine::streamCapacity() const {
    return m_session->proto.StreamCapacity;
}

uint64_t KametEngine::discardedFrames() const {
    return m_session->frames.DiscardedFrames;
}

bool KametEngine::portIsOpen() const {
    return m_port->IsOpen();
}

QString KametEngine::portName() const {
    return m_port->PortName();
}

QString KametEngine::portSetting() const {
    return m_port->PortSetting();
}

uint8_t KametEngine::linkKind() const {
    return m_port->LinkKind();
}

const TECUUSBPort* KametEngine::usbLink() const {
    // Null unless the link kind is lkUsb, even when a port is open.
    return m_port->LinkKind() == lkUsb ? m_port->UsbLink() : nullptr;
}

int KametEngine::searchCount() const {
    return m_search->SearchCount();
}

bool KametEngine::testInFlight() const {
    return m_session->proto.TestInFlight;
}

uint32_t KametEngine::stopRequests() const {
    return m_session->proto.StopRequests;
}

bool KametEngine::framesHeld() const {
    return m_session->proto.BusyCounter != 0;
}

bool KametEngine::startupDone() const {
    return m_session->proto.StartupDone;
}

const ProtocolState& KametEngine::protocolState() const {
    return m_session->proto;
}

void KametEngine::setStartupDone() {
    m_session->proto.StartupDone = true;
}

void KametEngine::forgetTestInFlight() {
    m_session->proto.TestInFlight = false;
}

void KametEngine::setExchangeRecorder(IExchangeRecorder* recorder) {
    m_session->seams.recorder = recorder;
}

void KametEngine::detachListeners() {
    m_session->seams = Seams{};
}

void KametEngine::noteConsumerFailure(const std::exception& e) {
    NoteConsumerFailure(*m_session, e);
}

void KametEngine::openPort(const QString& portName) {
    closeReplay();
    m_port->Open(portName);
}

void KametEngine::closePort() {
    m_port->SetActive(false);
}

void KametEngine::setProfile(uint8_t profile) {
    m_session->ecu.SetProfile(profile);
}

void KametEngine::forgetEcu() {
    m_session->ecu.ResetAll();
    // Capacity lives in the protocol state, not the catalogue, so ResetAll alone would leave it.
    m_session->proto.StreamCapacity = 0;
}

KametEngine::Layout KametEngine::buildFrameLayout() {
    // A false from BuildFrameLayout maps to TooManyParams.
    return BuildFrameLayout(*m_session) ? Layout::Built : Layout::TooManyParams;
}

bool KametEngine::startStream(int injectorCapacity, bool stopFirst) {
    // Starts only from sst_Ready with the link free. The result is whether the state actually
    // became streaming, so a start that ran but failed returns false.
    if (exchangeBusy() || m_session->ecu.State != sst_Ready) return false;
    StartStream(*m_session, *m_port, stopFirst, injectorCapacity);
    return streaming();
}

void KametEngine::requestStream(int injectorCapacity, bool stopFirst) {
    // Does no busy or state check; the caller is responsible for both.
    StartStream(*m_session, *m_port, stopFirst, injectorCapacity);
}

void KametEngine::stopStream() {
    // The counter is raised before anything is sent. Deferred actions queued with the old count
    // are then dropped, and waits that compare counts see the stop.
    ++m_session->proto.StopRequests;
    m_session->ecu.State = sst_Idle;
    m_port->StopStream();
}

void KametEngine::resetFrameLayout() {
    m_session->frames.ResetFrameLayout();
}

void KametEngine::showRegisterList(const QString& portSetting, bool withUnits) {
    ShowRegisterList(*m_session, portSetting, withUnits);
}

KametEngine::FrameHold::FrameHold(ProtocolState& proto) : m_proto(proto) {
    // Any nonzero count holds frames and makes exchangeBusy() true.
    ++m_proto.BusyCounter;
}

KametEngine::FrameHold::~FrameHold() {
    // Shutdown pins the count; a hold that ends after it leaves it so.
    if (!m_proto.Shutdown) --m_proto.BusyCounter;
}

KametEngine::FrameHold KametEngine::holdFrames() {
    // Copying is deleted, so this relies on guaranteed copy elision. The count is raised once, and
    // lowered when the caller's object dies.
    return FrameHold(m_session->proto);
}

void KametEngine::holdFramesForGood() {
    // Sets the count rather than adding to it. Holds that end later still decrement it unless
    // Shutdown is set.
    m_session->proto.BusyCounter = 1000;
}

void KametEngine::endTests() {
    m_runner->EndTests();
}

bool KametEngine::inPass() const {
    // True while the ring is receiving or the frame processor's guard is up.
    return m_session->ring.receiving() || m_session->frames.ProcessingGuard;
}

bool KametEngine::exchangeBusy() const {
    const ProtocolState& p = m_session->proto;
    // Any single condition is enough. For example, a FrameHold alive with every other flag clear
    // still gives true.
    return m_exchange || p.Shutdown || p.BusyCounter != 0 || p.IdentifyGuard || p.ReplyTickGuard ||
           inPass();
}

bool KametEngine::deferWhileInPass(std::function<void()> action) {
    // Returns false outside a pass, and also after shutdown; in the latter case the caller's
    // exchange is refused by exchangeBusy() anyway.
    if (!inPass() || m_session->proto.Shutdown) return false;
    // Stores the current stop count with the action, so runDeferred can drop it if a stop follows.
    m_deferred.push_back({std::move(action), m_session->proto.StopRequests});
    // The timer fires from the event loop once the pass has returned (inside the pass's own
    // pumping it finds the pass still running and waits again).
    if (!m_deferTimer->isActive()) m_deferTimer->start(0);
    return true;
}

void KametEngine::runDeferred() {
    if (m_session->proto.Shutdown) {
        m_deferred.clear();
        return;
    }
    // Still inside a pass (the timer fired within the pass's own event pumping): polls again in 5
    // ms.
    if (inPass()) {
        m_deferTimer->start(5);
        return;
    }
    std::vector<Deferred> due;
    // Swapped out first, so an action that defers again lands in a fresh queue and is not run in
    // this loop.
    due.swap(m_deferred);
    for (Deferred& d : due) {
        // Shutdown is rechecked on each item because an earlier action may have started it. For
        // example, with stops recorded as 3 and StopRequests now 4, the action is skipped.
        if (d.stops != m_session->proto.StopRequests || m_session->proto.Shutdown) continue;
        d.action();
    }
}

template <class Exchange> bool KametEngine::exclusive(Exchange&& exchange) {
    // Refused before the scope exists, so a refused call leaves m_exchange as it was and runs
    // nothing.
    if (exchangeBusy()) return false;
    ExchangeScope scope(m_exchange);
    exchange();
    return true;
}

ActiveTestRunner::Result KametEngine::publishTestResult(int number) {
    const ActiveTestRunner::Result r = m_runner->LastResult;
    // Held means nothing was sent, so no result signal goes out; Busy never reaches here.
    if (r != ActiveTestRunner::Result::Held) emit activeTestResult(number, r);
    return r;
}

FaultReadResult
KametEngine::readFaultCodes(const std::function<QString(const QString&)>& findRemark) {
    FaultReadResult r;
    if (!exclusive([&] { r = ReadFaultCodes(*m_session, *m_port, findRemark); })) {
        // A refused read still reports whether the profile is ProfileAT, and no faultCodesRead
        // signal goes out.
        r.outcome = FaultReadResult::Outcome::Busy;
        r.at = m_session->ecu.Profile == ProfileAT;
        return r;
    }
    emit faultCodesRead(r);
    return r;
}

bool KametEngine::clearFaultCodes() {
    if (!exclusive([&] { ClearFaultCodes(*m_session, *m_port); })) return false;
    emit faultCodesCleared();
    return true;
}

ActiveTestRunner::Result KametEngine::runActiveTest(int number, bool stopStreamFirst) {
    if (!exclusive([&] { m_runner->RunActiveTest(number, stopStreamFirst); }))
        return ActiveTestRunner::Result::Busy;
    return publishTestResult(number);
}

ActiveTestRunner::Result KametEngine::sendCylinderTest(uint8_t valveValue) {
    if (!exclusive([&] { m_runner->SendCylinderTest(valveValue); }))
        return ActiveTestRunner::Result::Busy;
    return publishTestResult(atCylinderCut);
}

bool KametEngine::holdIdleValve(uint8_t value) {
    bool accepted = false;
    // A refusal leaves accepted false, so busy and not accepted look the same to the caller.
    exclusive([&] { accepted = m_runner->HoldIdleValve(value); });
    return accepted;
}

void KametEngine::stopActiveTest() {
    // Not wrapped in exclusive(): it must get through while another exchange holds the link.
    m_runner->StopActiveTest();
    emit activeTestStopped();
}

void KametEngine::ShowRefusal(const QString&, const QString&) {
    // Caption and text are ignored; the signal carries only the runner's current test number.
    emit activeTestRefused(m_runner->CurrentTest);
}

bool KametEngine::StopActionEnabled() const {
    // Whoever offers a СТОП decides in its slot whether it is offered now.
    return isSignalConnected(QMetaMethod::fromSignal(&KametEngine::streamStopWanted));
}

void KametEngine::PortOpened(const QString& name) {
    // The runner's link state is reset before linkOpened, so slots see a fresh runner.
    m_runner->ResetLinkState();
    emit linkOpened(name);
}

void KametEngine::shutdown() {
    // Order matters: the raised stop count invalidates queued actions, the queue is emptied, and
    // the pinned count and Shutdown flag make later FrameHolds leave the count alone.
    ++m_session->proto.StopRequests;
    m_deferred.clear();
    m_session->proto.BusyCounter = 1000;
    m_session->proto.Shutdown = true;
    m_search->StopTimers();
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
    // Starts at kind 1, so kind 0 is never listed as supported.
    for (int kind = 1; kind < KindCount; ++kind)
        if (ecu.Item(TTypeIOPanel(kind))->Supported) e.supported.push_back(kind);
    emit ecuIdentified(e);
}

void KametEngine::addFrameConsumer(FrameSlot slot, IFrameConsumer* consumer) {
    m_session->frames.AddConsumer(slot, consumer);
}

void KametEngine::removeFrameConsumer(IFrameConsumer* consumer) {
    m_session->frames.RemoveConsumer(consumer);
}

bool KametEngine::openReplay(const QString& path, QString* error) {
    // Checked before the file is read, so a busy link costs no read. The log is read against the
    // current profile.
    if (exchangeBusy()) {
        if (error) *error = QStringLiteral("Идет обмен с ЭБУ: протокол можно открыть после него");
        return false;
    }
    kamet::ReplayLog log;
    if (!kamet::ReadReplayLog(path, log, m_session->ecu.Profile, error)) return false;
    return openReplay(std::move(log), path, error);
}

bool KametEngine::openReplay(kamet::ReplayLog&& log, const QString& path, QString* error) {
    if (exchangeBusy()) {
        if (error) *error = QStringLiteral("Идет обмен с ЭБУ: протокол можно открыть после него");
        return false;
    }
    TECU& ecu = m_session->ecu;
    // When a replay is already open, its saved live profile is kept. For example, live profile A,
    // replay 1 sets B, then replay 2 opens: closing must return to A, not B.
    const uint8_t profileBefore = replaying() ? m_profileBeforeReplay : ecu.Profile;
    // closeReplay restores the profile from m_profileBeforeReplay, so the saved value is written
    // back only after it.
    closeReplay();
    if (m_port->IsOpen()) {
        if (streaming()) stopStream();
        closePort();
    }
    m_profileBeforeReplay = profileBefore;
    ecu.SetProfile(log.profile);
    for (const kamet::LogColumn& c : log.table.columns()) {
        // Columns whose tag has no catalogue item are skipped. Each known one is marked supported
        // and selected, together with its group.
        TECUItem* item = ecu.FindByKind(TTypeIOPanel(c.tag));
        if (!item) continue;
        ecu.SetSupported(item, true);
        ecu.SetSelected(item, true);
        if (TECUItem* group = ecu.GroupOf(item->Kind)) group->Supported = group->Selected = true;
    }
    // Parented to the engine; closeReplay deletes it.
    m_replay = new ReplaySource(*m_session, std::move(log), this);
    emit replayOpened(path);
    return true;
}

void KametEngine::closeReplay() {
    if (!m_replay) return;
    ReplaySource* replay = m_replay;
    // Cleared before pause and deleteLater, so replaying() is already false if those re-enter the
    // engine.
    m_replay = nullptr;
    replay->pause();
    // Deleted later: the call may come from one of its own signals.
    replay->deleteLater();
    TECU& ecu = m_session->ecu;
    ecu.SetProfile(m_profileBeforeReplay);
    for (const auto& item : ecu.Items) {
        // Every item's value returns to "0" and undecoded, so no replayed value lingers into the
        // live state.
        item->ValueText = QStringLiteral("0");
        item->Decoded = false;
    }
    emit replayClosed();
}
