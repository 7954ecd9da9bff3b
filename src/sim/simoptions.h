#pragma once
// Text forms of the simulator's settings, shared by kamet-sim's command line and the tests.

#include "simdevice.h"

#include <QString>
#include <optional>
#include <vector>

namespace simoptions {

// "5A,0x08 1f" -> {0x5A, 0x08, 0x1F}. Separators: comma, space, colon. Empty text -> empty list.
std::optional<std::vector<uint8_t>> parseByteList(const QString& text);
// "default" | "alt" | "wrong" | a hex list of up to 32 bytes (padded with 0).
std::optional<std::array<uint8_t, 32>> parseCommandTable(const QString& text);
// "default" | "ka24e" | "at" (case-insensitive; also 0, 1, 2).
std::optional<SimProfile> parseProfile(const QString& text);
// "13:3,34:12" -> codes with counts; "none" or "" -> empty list.
std::optional<std::vector<SimFaultCode>> parseFaultCodes(const QString& text);

QString profileName(SimProfile profile);

} // namespace simoptions
