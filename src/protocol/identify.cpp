#include "protocol/identify.h"

#include "protocol/commands.h"
#include "protocol/port_iface.h"
#include "protocol/reportcodes.h"
#include "protocol/session.h"
#include "storage/cp1251.h"

namespace {

void record(KametSession& s, int code) {
    if (IExchangeRecorder* rec = s.seams.recorder; rec && rec->Recording())
        rec->ReportWrite(code, QByteArray());
}

void linkState(KametSession& s) {
    if (IExchangeRecorder* rec = s.seams.recorder; rec && rec->Recording())
        rec->ReportLinkState(s.proto.TxMask, s.proto.RxMask);
}

void showWait(KametSession& s, const QString& text) {
    if (s.seams.events) s.seams.events->ShowWait(text);
}

void closeWait(KametSession& s) {
    if (s.seams.events) s.seams.events->CloseWait();
}

// The adapter and the ECU write their texts in the Cyrillic single-byte code page. What a device
// sends is shown in the status log and printed on terminals: a control byte (ESC, BEL, a line
// break) is written as \xNN instead, so it can neither steer a terminal nor break a line.
QString deviceText(const QByteArray& bytes) {
    QString out;
    for (const char byte : bytes) {
        const QString ch = kamet::fromCp1251(QByteArray(1, byte));
        const ushort u = ch.isEmpty() ? 0xFFFD : ch[0].unicode();
        if (ch.size() != 1 || u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xFFFD)
            out += QStringLiteral("\\x%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

QString cp1251Text(KametSession& s, int from, int count) {
    QByteArray bytes;
    for (int pos = from; pos < from + count; ++pos)
        bytes += char(s.ring.At(pos));
    return deviceText(bytes);
}

int send3(IAdapterPort& port, std::initializer_list<uint8_t> bytes) {
    return port.Send(cmdPassThrough, int(bytes.size()), bytes.begin());
}

// Ends the sequence whatever happened in it: the ring is left empty for the next search.
struct Finish {
    KametSession& s;
    uint8_t finalState = sst_Searching;
    ~Finish() {
        s.ring.ResetRing();
        s.ecu.State = finalState;
        s.proto.IdentifyGuard = false;
        --s.proto.BusyCounter;
    }
};

bool engineProfile(const KametSession& s) {
    return s.ecu.Profile != ProfileAT;
}

// Walks the registers of the supported parameters as the stream start will request them.
// Returns false when a reply was too short: the whole sequence then ends.
bool probeRegisters(KametSession& s, IAdapterPort& port) {
    TECU& ecu = s.ecu;
    const auto& table = s.proto.CommandTable;
    if (engineProfile(s)) {
        bool complete = true;
        ecu.ForEachRegisterItem([&](TECUItem* item) {
            for (int j = 1; j <= item->StreamRegisterCount(); ++j) {
                if (j == 2 && !item->Supported) break;
                s.ring.ResetRing();
                send3(port, {table[ctRegister], item->RegisterAt(j), ecuStop});
                if (port.WaitBytes(3, 400) < 3) {
                    complete = false;
                    return false;
                }
                if (s.ring.ReadByte() != ecuRegisterReply) break;
                const uint8_t r = s.ring.ReadByte();
                ecu.SetSupported(item, r != ecuRefused);
                if (r == ecuRefused) break;
            }
            return true;
        });
        return complete;
    }
    for (int r = 0; r <= 17; ++r) {
        s.ring.ResetRing();
        send3(port, {table[ctRegister], uint8_t(r), ecuStop});
        if (port.WaitBytes(3, 500) < 3) return false;
        if (s.ring.ReadByte() == ecuRegisterReply) {
            const bool ok = s.ring.ReadByte() != ecuRefused;
            ecu.SetSupported(ecu.FindByRegister(uint8_t(r)), ok);
            s.proto.AtAvailable[size_t(r)] = ok;
        }
    }
    return true;
}

bool measureCapacity(KametSession& s, IAdapterPort& port) {
    TECU& ecu = s.ecu;
    const auto& table = s.proto.CommandTable;
    s.proto.StreamCapacity = 0;
    if (engineProfile(s)) {
        bool complete = true;
        ecu.ForEachRegisterItem([&](TECUItem* item) {
            for (int j = 1; j <= item->StreamRegisterCount(); ++j) {
                if (!item->Supported) break;
                s.ring.ResetRing();
                send3(port, {table[ctRegister], item->RegisterAt(j)});
                if (port.WaitBytes(2, 400) < 2) {
                    complete = false;
                    return false;
                }
                if (s.ring.At(1) != ecuRegisterReply) break;
                // A refusal here means the stream holds no more registers.
                if (s.ring.At(2) == ecuRefused) return false;
                ++s.proto.StreamCapacity;
            }
            return true;
        });
        return complete;
    }
    s.ring.ResetRing();
    send3(port, {table[ctAtRegisters], table[ctStart]});
    if (port.WaitBytes(60, 1000) < 60) return false;
    for (int pos = 1; pos <= 60; ++pos) {
        if (s.ring.At(pos) == ecuFrameSync) {
            // A sync byte in the very last place has no length after it yet.
            if (pos + 1 <= s.ring.count()) s.proto.StreamCapacity = s.ring.At(pos + 1);
            break;
        }
    }
    return true;
}

// Returns false when the wait was ended by the shutdown: nothing more may be sent or shown.
bool readPartNumber(KametSession& s, IAdapterPort& port) {
    TECU& ecu = s.ecu;
    const auto& table = s.proto.CommandTable;
    showWait(s, QStringLiteral("Запрос номера"));
    s.ring.ResetRing();
    s.proto.StreamCapacity = 0;
    send3(port, {table[ctPartNumber], table[ctStart]});
    const QString numberLabel = QStringLiteral("\tНомер: ");
    if (engineProfile(s)) {
        const int have = port.WaitBytes(25, 400);
        if (have < 0) return false;
        if (have < 25) return true;
        if (s.ring.At(1) != ecuPartNumber) {
            StatusLine(s, StatusStyle::Error + QStringLiteral("ERROR ошибка запроса номера"));
            return true;
        }
        if (s.ring.At(2) == 0xFF && s.ring.At(3) == 0x16)
            ecu.EcuNumber = QStringLiteral("23710-") + cp1251Text(s, 21, 5);
        StatusLine(s, numberLabel + ecu.EcuNumber, 7);
        return true;
    }
    // The A/T answer carries its own length; wait for all of it when it says more than the
    // 30 bytes asked for, so the characters read are ones that arrived.
    int have = port.WaitBytes(30, 500);
    if (have < 0) return false;
    if (have < 30) return true;
    if (s.ring.At(1) != ecuPartNumber) {
        StatusLine(s, StatusStyle::Error + QStringLiteral("ERROR ошибка запроса номера"));
        return true;
    }
    if (s.ring.At(2) != ecuFrameSync) return true;
    const int n = s.ring.At(3);
    if (n + 3 > have) have = port.WaitBytes(n + 3, 500);
    if (have < 0) return false;
    const int chars = std::max(0, std::min(n - 1, have - 4));
    ecu.EcuNumber = ByteHex(s.ring.At(4)) + QLatin1Char('-') + cp1251Text(s, 5, chars);
    StatusLine(s, numberLabel + ecu.EcuNumber, 7);
    return true;
}

} // namespace

QString FirmwareText(uint8_t code) {
    const QString d = QString::number(code);
    if (d.size() == 3) return d.left(1) + QLatin1Char('.') + d.mid(1);
    if (d.size() == 1) return d + QStringLiteral(".00");
    return d;
}

bool AtOverUsbRefused(uint8_t profile, const QString& portName, const QString& firmwareText) {
    return profile == ProfileAT && portName == QLatin1String("USB") &&
           (firmwareText.isEmpty() || firmwareText.at(0).unicode() < u'5');
}

void StatusLine(KametSession& s, const QString& text, int plainPrefix) {
    if (s.seams.events) s.seams.events->AddStatusLine(text, plainPrefix);
}

void IdentifySequence(KametSession& s, IAdapterPort& port) {
    ProtocolState& p = s.proto;
    TECU& ecu = s.ecu;
    if (p.IdentifyGuard) return;
    record(s, recConnectBegin);

    ecu.State = sst_Busy;
    p.IdentifyGuard = true;
    ++p.BusyCounter;
    Finish finish{s};

    showWait(s, QStringLiteral("Ждите"));
    StatusLine(s, QString(StatusStyle::Clear));
    StatusLine(s, StatusStyle::Heading + QStringLiteral("Порт"));
    StatusLine(s, QStringLiteral("\t") + port.PortSetting());

    ecu.EcuNumber.clear();
    ecu.AdapterSerial.clear();
    ecu.AdapterFirmware.clear();
    ecu.FirmwareCode = 0;
    ecu.ResetAll();

    p.RxMask = 0;
    p.TxMask = 0;
    linkState(s);
    s.frames.FrameLength = 0;
    p.AtAvailable.fill(false);

    // The ring already holds the adapter's answer to the search tick's identification request.
    if (port.WaitBytes(11, 400) < 11) return;
    QByteArray serial;
    for (int k = 0; k < 8; ++k)
        serial += char(s.ring.ReadByte());
    ecu.AdapterSerial = deviceText(serial);
    ecu.FirmwareCode = s.ring.ReadByte();
    ecu.AdapterFirmware = FirmwareText(ecu.FirmwareCode);
    p.TxMask = s.ring.ReadByte();
    p.RxMask = s.ring.ReadByte();
    linkState(s);

    showWait(s, QStringLiteral("Опрос Kamet"));
    s.ring.ResetRing();
    port.Send(cmdCommandTable, 0, nullptr);
    if (port.WaitBytes(32, 300) < 32) return;
    for (int k = 0; k <= 5; ++k)
        p.CommandTable[size_t(k)] = s.ring.At(k + 1);
    if (p.CommandTable[ctStop] != ecuStop) {
        record(s, recCodeUnknown);
        StatusLine(s, StatusStyle::Error + QStringLiteral("Не определен код"));
        port.ResetAdapter();
        return;
    }
    for (int k = 6; k <= 13; ++k)
        p.CommandTable[size_t(k)] = s.ring.At(k + 1);
    p.SearchAttempts = 0;

    if (s.seams.events) s.seams.events->AdapterIdentified();
    StatusLine(s, StatusStyle::Heading + QStringLiteral("Kamet"));
    StatusLine(s, QStringLiteral("\tСерийный номер: ") + ecu.AdapterSerial, 16);
    StatusLine(s, QStringLiteral("\tПрошивка: ") + ecu.AdapterFirmware, 10);

    const bool usb = port.PortName() == QLatin1String("USB");
    if (AtOverUsbRefused(ecu.Profile, port.PortName(), ecu.AdapterFirmware)) {
        finish.finalState = sst_Idle;
        ecu.State = sst_Idle;
        closeWait(s);
        StatusLine(s, StatusStyle::Error +
                          QStringLiteral("Работа с ECU A/T через порт USB не возможна.\r"
                                         "Обновите прошивку Kamet."));
        if (s.seams.events) s.seams.events->LinkLost(LinkLoss::AtOverUsbRefused);
        return;
    }
    if (usb) {
        s.ring.ResetRing();
        const uint8_t mode = ecu.Profile == ProfileAT ? 0x0A : 0x00;
        port.Send(cmdLineMode, 1, &mode);
    }

    showWait(s, QStringLiteral("Опрос ECU"));
    StatusLine(s, StatusStyle::Heading + QStringLiteral("ECU"));
    s.ring.ResetRing();

    const auto& table = p.CommandTable;
    const bool at = ecu.Profile == ProfileAT;
    const uint8_t awake = at ? ecuAtAwake : ecuEngineAwake;
    send3(port, {table[ctWakeLead], table[ctWakeLead], at ? table[ctAtWake] : table[ctEngineWake]});
    if (port.WaitBytes(3, 400) < 1) return;
    const bool woke = (s.ring.count() == 1 && s.ring.At(1) == awake) ||
                      (s.ring.count() > 2 && s.ring.At(1) == 0x00 && s.ring.At(2) == 0x00 &&
                       s.ring.At(3) == awake);
    if (!woke) {
        record(s, recEcuSilent);
        StatusLine(s, StatusStyle::Error + (at ? QStringLiteral("Ошибка опроса ECU A/T")
                                               : QStringLiteral("Ошибка опроса ECU")));
        return;
    }

    if (!readPartNumber(s, port)) return;

    s.ring.ResetRing();
    send3(port, {ecuStop});
    showWait(s, QStringLiteral("Опрос списка параметров"));
    if (!port.WaitQuiet(400)) {
        StatusLine(s, StatusStyle::Error + QStringLiteral("ERROR опрос списка параметров"));
        return;
    }

    if (!probeRegisters(s, port)) return;

    if (!at) {
        TECUItem* aac = ecu.Item(tio_AAC_Valve);
        if (!aac->Supported) {
            s.ring.ResetRing();
            send3(port, {table[ctRegister], 0x18, ecuStop});
            if (port.WaitBytes(3, 400) < 3) return;
            const uint8_t first = s.ring.ReadByte();
            const uint8_t second = s.ring.ReadByte();
            if (first == ecuRegisterReply && second != ecuRefused) {
                aac->Register1 = 0x18;
                ecu.SetSupported(aac, true);
            }
        }
    }

    TECUItem* fuelHour = ecu.Item(tio_calc_FuelHour);
    TECUItem* fuel100 = ecu.Item(tio_calc_Fuel100);
    if (!at && ecu.Item(tio_CAS_Pos)->Supported && ecu.Item(tio_Injection_Time_LH)->Supported) {
        ecu.SetSupported(fuelHour, true);
        ecu.SetSupported(fuel100, ecu.Item(tio_Vehicle_speed)->Supported);
    } else {
        ecu.SetSupported(fuelHour, false);
        ecu.SetSupported(fuel100, false);
    }

    showWait(s, QStringLiteral("Опрос доступных параметров"));
    if (!measureCapacity(s, port)) return;

    port.StopStream();
    if (p.Shutdown) return;
    if (s.seams.events) s.seams.events->ReadyChanged(p.StreamCapacity > 0);
    if (p.StreamCapacity <= 0) return;
    if (s.seams.events) s.seams.events->EcuIdentified();
    closeWait(s);
    StatusLine(s, QString());
    StatusLine(s, StatusStyle::Ready + QStringLiteral("Kamet готов к работе"));
    finish.finalState = sst_Ready;
}

namespace {

// A whole stream frame under some mask starts at i: its sync and length bytes, and the same two
// bytes again right after it. Returns the frame's size in bytes (0: none).
int frameAt(const QByteArray& b, int i, uint8_t mask) {
    if (i < 0 || i + 1 >= b.size()) return 0;
    if (uint8_t(b[i]) != uint8_t(ecuFrameSync ^ mask)) return 0;
    const int n = uint8_t(b[i + 1]) ^ mask;
    if (n < 1) return 0;
    const int next = i + n + 2;
    if (next + 1 >= b.size() || b[next] != b[i] || b[next + 1] != b[i + 1]) return 0;
    return n + 2;
}

} // namespace

StreamedIdentity FindIdentityInStream(const QByteArray& b, int sentAt) {
    constexpr int answerSize = 11;
    StreamedIdentity none;
    // The chain of frames under the earlier mask: its first frame begins within one frame's
    // size of the start (the bytes before it are the end of a frame already under way).
    for (int start = 0; start < std::min<int>(b.size(), 258); ++start) {
        const uint8_t mask = uint8_t(b[start]) ^ ecuFrameSync;
        const int size = frameAt(b, start, mask);
        if (size == 0) continue;
        // Walk the chain; where it breaks after the request went out, the answer must be.
        int i = start;
        int frames = 0;
        while (i + size <= b.size() && b[i] == b[start] && b[i + 1] == b[start + 1]) {
            i += size;
            ++frames;
        }
        if (frames < 2 || i < sentAt || i + answerSize > b.size()) continue;
        const uint8_t rx = uint8_t(b[i + answerSize - 1]);
        if (frameAt(b, i + answerSize, rx) == 0) continue;
        StreamedIdentity id;
        id.found = true;
        id.offset = i;
        id.txMask = uint8_t(b[i + answerSize - 2]);
        id.rxMask = rx;
        return id;
    }
    return none;
}

bool RecoverRunningStream(KametSession& s, IAdapterPort& port) {
    ProtocolState& p = s.proto;
    // The bytes are taken as they come: whatever masks an earlier attempt left are not the
    // adapter's.
    p.RxMask = 0;
    p.TxMask = 0;
    // Collect a few frames first: a stream is recognised by them, and the answer can only
    // interrupt a chain that has begun.
    s.ring.ResetRing();
    if (port.WaitBytes(RxRing::Size, 150) < 0 || p.Shutdown) return false;
    const int before = s.ring.count();
    if (before < 8) return false;
    port.Send(cmdIdentify, 0, nullptr);
    if (port.WaitBytes(RxRing::Size, 350) < 0 || p.Shutdown) return false;
    QByteArray bytes;
    const int have = std::min(s.ring.count(), RxRing::Size);
    bytes.reserve(have);
    for (int pos = 1; pos <= have; ++pos)
        bytes += char(s.ring.At(pos));
    const StreamedIdentity id = FindIdentityInStream(bytes, before);
    s.ring.ResetRing();
    if (!id.found) return false;
    // The protocol's own stop, under the masks the adapter now applies; its acknowledgement is
    // awaited as after any stop. The identification that follows starts from clear masks.
    p.TxMask = id.txMask;
    p.RxMask = id.rxMask;
    port.StopStream();
    p.TxMask = 0;
    p.RxMask = 0;
    s.ring.ResetRing();
    return true;
}

SearchSequence::SearchSequence(KametSession& session, IAdapterPort& port)
    : m_s(session), m_port(port) {
    m_searchTimer.setInterval(5000);
    m_replyTimer.setInterval(50);
    m_replyTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &SearchSequence::SearchTick);
    connect(&m_replyTimer, &QTimer::timeout, this, &SearchSequence::ReplyTick);
    m_s.seams.replyTimer = this;
}

SearchSequence::~SearchSequence() {
    if (m_s.seams.replyTimer == this) m_s.seams.replyTimer = nullptr;
}

void SearchSequence::StartSearch() {
    m_searchCount = 0;
    m_searchTimer.setInterval(100);
    if (!m_s.proto.Shutdown) m_searchTimer.start();
}

void SearchSequence::StopTimers() {
    m_searchTimer.stop();
    m_replyTimer.stop();
}

void SearchSequence::ArmReplyTimer() {
    if (!m_replyTimer.isActive()) m_replyTimer.start();
}

void SearchSequence::SearchTick() {
    if (m_s.ecu.State != sst_Searching) return;
    if (m_s.proto.Shutdown) {
        m_searchTimer.stop();
        return;
    }
    if (m_searchTimer.interval() != 3000) m_searchTimer.setInterval(3000);
    ++m_searchCount;
    showWait(m_s, QStringLiteral("Поиск Kamet"));
    {
        // While the line is checked, what arrives is only stored: a stream's bytes would
        // otherwise start an identification on them inside the waits below.
        m_s.ecu.State = sst_Busy;
        const uint32_t stops = m_s.proto.StopRequests;
        if (!m_port.WaitQuiet(100)) {
            // Something keeps talking, most likely an ECU stream left running: ask it to stop.
            const uint8_t stop = ecuStop;
            m_port.Send(cmdPassThrough, 1, &stop);
            // Still talking: the stream's client ended without a stop and the adapter still
            // masks with that session's masks, so the plain stop byte did not reach the ECU as
            // one. Learn the masks from the adapter's identity and stop it under them.
            if (!m_port.WaitQuiet(200) && m_port.IsOpen() && !m_s.proto.Shutdown &&
                m_s.proto.StopRequests == stops && RecoverRunningStream(m_s, m_port))
                m_port.WaitQuiet(200);
        }
        // A disconnect served inside the waits has set the state it leaves.
        if (m_s.proto.StopRequests == stops && m_s.ecu.State == sst_Busy)
            m_s.ecu.State = sst_Searching;
    }
    // The quiet wait serves events: the user may have disconnected meanwhile, or the reply tick
    // may already have identified the adapter. Neither wants an adapter reset (400 ms of break
    // on a dead port) nor another identification request.
    if (m_s.ecu.State != sst_Searching || !m_port.IsOpen()) return;
    if (m_port.SerialLine()) {
        if (++m_s.proto.SearchAttempts > 2) {
            showWait(m_s, QStringLiteral("Поиск Kamet"));
            m_port.ResetAdapter();
            m_s.proto.SearchAttempts = 0;
        }
        m_port.PrepareLines();
    }
    m_port.Send(cmdIdentify, 0, nullptr);
}

void SearchSequence::ReplyTick() {
    m_replyTimer.stop();
    if (m_s.proto.ReplyTickGuard || m_s.proto.Shutdown) return;
    m_s.proto.ReplyTickGuard = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_s.proto.ReplyTickGuard};
    if (m_s.ecu.State == sst_Searching) {
        IdentifySequence(m_s, m_port);
    } else if (m_s.ecu.State == sst_Ready) {
        m_s.ecu.State = sst_Idle;
        m_port.StopStream();
        m_s.ecu.State = sst_Ready;
    } else if (m_s.ecu.State == sst_Streaming) {
        m_s.frames.ConfirmByQuiet();
    }
}
