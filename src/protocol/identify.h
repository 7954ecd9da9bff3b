#pragma once
// The connect-and-identify sequence: adapter identity, masks, command table, ECU wake-up,
// part number, register probes and stream capacity. Run by the port's reply tick while the
// link state is searching.

#include <QString>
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
