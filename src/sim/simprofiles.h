#pragma once
// What each ECU profile of the simulator answers unless the configuration says otherwise.

#include "simdevice.h"

#include <QByteArray>
#include <vector>

namespace simprofile {

std::vector<uint8_t> supportedRegisters(const SimConfig& config);
std::vector<SimFaultCode> faultCodes(const SimConfig& config);
std::vector<uint8_t> refusedTests(const SimConfig& config);
QString partNumberText(const SimConfig& config);
// The data bytes of the part-number answer after 0x2F 0xFF n: engine 22 bytes ending in the five
// characters of the number; A/T the code byte then the characters.
QByteArray partNumberData(const SimConfig& config);

} // namespace simprofile
