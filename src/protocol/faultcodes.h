#pragma once
// Reading and clearing the ECU's stored fault codes. The request bytes come from the adapter's
// command table; the reply is 0xFF, a length N and N bytes: code/count pairs for the engine ECU,
// raw bytes shown as hexadecimal for the A/T ECU. The list window and kamet-cli share this.

#include "protocol/commands.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

class KametSession;
class IAdapterPort;

struct FaultCodeRow {
    QString code;   // two upper-case hex digits; empty for the "all well" and failure rows
    int count = -1; // engine starts since the code was stored; -1: empty cell
    QString remark;
};

struct FaultReadResult {
    enum class Outcome {
        NoReply,    // no 0xFF header with a length within the time limit: the text is "0"
        Incomplete, // a header, but fewer than N bytes followed: "Коды не считаны"
        Read,       // N bytes read
        Busy,       // refused: another exchange held the link, nothing was sent
    };
    Outcome outcome = Outcome::NoReply;
    bool at = false;    // read with the A/T profile
    QString resultText; // "0", the A/T bytes as "0A 1F 00 ", or "Коды не считаны"
    std::vector<FaultCodeRow> rows;

    // The A/T title: "Результат опроса: " and the result text.
    QString AtTitle() const;
};

// One row as text: code, count and remark, tab-separated (kamet-cli dtc prints these lines).
QString FaultCodeLine(const FaultCodeRow& row);

QString AllWellRemark();    // "Все работает нормально"
QString CodesNotReadText(); // "Коды не считаны"

// "dd-mmm-yyyy  hh:nn:ss" with the locale's short month name.
QString FaultListSubtitle(const QDateTime& when);

// Stops a stream, sends the read request and parses the reply. findRemark gives the remark of a
// code (and learns codes it does not know). Leaves the link state ready.
FaultReadResult ReadFaultCodes(KametSession& s, IAdapterPort& port,
                               const std::function<QString(const QString&)>& findRemark);

// Stops a stream and sends the clear request; the reply is not examined. The caller reads the
// codes again to show what the ECU now reports.
void ClearFaultCodes(KametSession& s, IAdapterPort& port);
