#include "protocol/faultcodes.h"

#include "protocol/commands.h"
#include "protocol/port_iface.h"
#include "protocol/session.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

// Leaves the link ready and idle whatever happened in the exchange.
struct ReadyAfterwards {
    KametSession& s;
    IAdapterPort& port;
    ~ReadyAfterwards() {
        port.StopStream();
        s.ecu.State = sst_Ready;
    }
};

QString hex2(uint8_t b) {
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// Finds 0xFF and the length byte after it; 0 when none came within limitMs.
int findHeader(KametSession& s, IAdapterPort& port, int limitMs) {
    const uint32_t start = s.clock.now();
    int n = 0;
    while (n == 0 && !s.proto.Shutdown) {
        if (s.ring.count() >= 2) {
            if (s.ring.ReadByte() == ecuFrameSync) n = s.ring.ReadByte();
            continue;
        }
        const uint32_t elapsed = s.clock.now() - start;
        if (elapsed >= uint32_t(limitMs)) break;
        // The wait serves events meanwhile; fewer than two bytes at its end means the time is up.
        if (port.WaitBytes(2, int(uint32_t(limitMs) - elapsed)) < 2) {
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
            if (s.ring.count() < 2) break;
        }
    }
    return n;
}

// Both fault-code exchanges: stop a stream that may still run, empty the ring, then send the
// request (the table's byte for it, then its start byte) and wait for the first reply byte.
void sendFaultRequest(KametSession& s, IAdapterPort& port, int tablePosition) {
    port.StopStream();
    s.ecu.State = sst_Idle;
    s.ring.ResetRing();
    const auto& table = s.proto.CommandTable;
    const uint8_t request[2] = {table[tablePosition], table[ctStart]};
    port.Send(cmdPassThrough, 2, request);
    port.WaitBytes(1, 400);
}

} // namespace

QString FaultCodeLine(const FaultCodeRow& row) {
    return row.code + QLatin1Char('\t') +
           (row.count >= 0 ? QString::number(row.count) : QString()) + QLatin1Char('\t') +
           row.remark;
}

QString AllWellRemark() {
    return QStringLiteral("Все работает нормально");
}

QString CodesNotReadText() {
    return QStringLiteral("Коды не считаны");
}

QString FaultReadResult::AtTitle() const {
    return QStringLiteral("Результат опроса: ") + resultText;
}

QString FaultListSubtitle(const QDateTime& when) {
    // The Russian numeric form, whatever the system's language: a month name would come out in
    // English on a system set to English (or to none).
    return when.toString(QStringLiteral("dd.MM.yyyy  hh:mm:ss"));
}

FaultReadResult ReadFaultCodes(KametSession& s, IAdapterPort& port,
                               const std::function<QString(const QString&)>& findRemark) {
    FaultReadResult r;
    r.at = s.ecu.Profile == ProfileAT;
    ReadyAfterwards ready{s, port};

    sendFaultRequest(s, port, ctFaultRead);

    const int n = findHeader(s, port, 600);
    if (n == 0) {
        r.outcome = FaultReadResult::Outcome::NoReply;
        r.resultText = QStringLiteral("0");
        return r;
    }
    if (s.ring.count() < n) port.WaitBytes(n, 400);
    if (s.ring.count() < n || s.proto.Shutdown) {
        r.outcome = FaultReadResult::Outcome::Incomplete;
        r.resultText = CodesNotReadText();
        if (!r.at) r.rows.push_back({QString(), -1, r.resultText});
        return r;
    }
    r.outcome = FaultReadResult::Outcome::Read;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    for (uint8_t& b : bytes)
        b = s.ring.ReadByte();
    for (uint8_t b : bytes)
        r.resultText += hex2(b) + QLatin1Char(' ');
    if (r.at) return r;
    // Pairs of code and count; an odd byte at the end has no count and is left out.
    for (size_t k = 0; 2 * k + 1 < bytes.size(); ++k) {
        const QString code = hex2(bytes[2 * k]);
        if (code == QLatin1String("55")) {
            r.rows.push_back({QString(), -1, AllWellRemark()});
            continue;
        }
        r.rows.push_back({code, bytes[2 * k + 1], findRemark ? findRemark(code) : QString()});
    }
    return r;
}

void ClearFaultCodes(KametSession& s, IAdapterPort& port) {
    s.ecu.State = sst_Idle;
    sendFaultRequest(s, port, ctFaultClear);
}
