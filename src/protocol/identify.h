#pragma once
// The connect-and-identify sequence: adapter identity, masks, command table, ECU wake-up,
// part number, register probes and stream capacity. The search sequence runs it from its reply
// tick while the link state is searching.

#include "protocol/seams.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>

class KametSession;
class IAdapterPort;

// Status-log style characters (first character of a line).
namespace StatusStyle {
inline constexpr QChar Clear = QChar(2);
inline constexpr QChar Heading = QChar(3);
inline constexpr QChar Plain = QChar(4);
inline constexpr QChar Ready = QChar(5);
inline constexpr QChar Error = QChar(8);
inline constexpr QChar Detail = QChar(9); // the tab: kept in the line as indentation
inline constexpr QChar ListHead = QChar(13);
} // namespace StatusStyle

// "123" -> "1.23", "7" -> "7.00", "45" -> "45".
QString FirmwareText(uint8_t code);

// The A/T ECU cannot be served over USB by firmware whose text starts below '5'.
bool AtOverUsbRefused(uint8_t profile, const QString& portName, const QString& firmwareText);

// Writes a line to the status sink when there is one.
void StatusLine(KametSession& s, const QString& text, int plainPrefix = 0);

void IdentifySequence(KametSession& s, IAdapterPort& port);

// The search for the adapter while a port is open: every 3 s (the first after 100 ms) a line
// still busy is asked to stop, a serial adapter that stayed silent twice is reset, and the
// identification request goes out. The adapter's answer arms the one-shot reply timer, whose
// tick identifies it; once ready, the tick ends a stream left running, and while streaming it
// confirms a frame the line fell quiet after.
class SearchSequence final : public QObject, public IReplyTimer {
    Q_OBJECT
  public:
    // Serves the session's receive ring and port front end from now on.
    SearchSequence(KametSession& session, IAdapterPort& port);
    ~SearchSequence() override;

    void ArmReplyTimer() override;
    void StartSearch() override;
    void StopTimers() override;

    // The timer handlers; public so a test can tick without waiting 3 s per search.
    void SearchTick();
    void ReplyTick();
    // Search ticks since the port opened: the attempt the wait window counts.
    int SearchCount() const { return m_searchCount; }
    QTimer& SearchTimer() { return m_searchTimer; }
    QTimer& ReplyTimer() { return m_replyTimer; }

  private:
    KametSession& m_s;
    IAdapterPort& m_port;
    QTimer m_searchTimer;
    QTimer m_replyTimer;
    int m_searchCount = 0;
};

// Where the adapter's answer to an identification request sent into a running stream lies in
// bytes, and the masks it gives. The stream before the answer is masked by the adapter's masks
// of an earlier session this program never learnt (its client ended without stopping it).
struct StreamedIdentity {
    bool found = false;
    int offset = -1; // index of the answer's first byte
    uint8_t txMask = 0;
    uint8_t rxMask = 0;
};
// bytes: what arrived from before the request on; sentAt: how many of them arrived before it
// was sent (the answer cannot start earlier). The answer is taken only where it interrupts a
// chain of at least two whole stream frames under one mask and is followed by two frames under
// the receive mask it names; anything else is not found.
StreamedIdentity FindIdentityInStream(const QByteArray& bytes, int sentAt);

// A stream left running by a client that ended without stopping it (a killed program) and that
// the plain stop of the search did not end: the adapter still masks what it passes on with that
// client's masks. Asks the adapter for its identity, finds the answer between the frames and
// sends the stream's stop request under the masks it gives, as a stop always goes out. Sends
// nothing more (and nothing to the ECU) when no stream is recognised. True when the stop went
// out.
bool RecoverRunningStream(KametSession& s, IAdapterPort& port);
