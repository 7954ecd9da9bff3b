#pragma once
// Conversion of stream frame bytes into the catalogue's values and texts.

#include <QString>
#include <cstdint>

class KametSession;

// Engine profiles (default and KA24E). pos is the 1-based frame position; for the first register
// of a two-register parameter the decoder reads the low byte from the ring itself and advances
// pos past it.
void DecodeEngineByte(KametSession& s, int& pos, uint8_t b);
// A/T profile; FrameMap holds the A/T register number 0..17 for each position.
void DecodeAtByte(KametSession& s, int pos, uint8_t b);
// Fuel consumption per hour and per 100 km from the values just decoded. Returns false (and
// leaves both untouched) when the 32-bit fuel product overflows.
bool UpdateFuelConsumption(KametSession& s);

// A group register's byte from elsewhere than a frame (a replayed log): its bits as the decoder
// sets them. kind is the group item's kind; false when the byte is the group's value already or
// kind is no group register.
bool DecodeGroupRegister(KametSession& s, int kind, uint8_t b);
// How many decimals the decoder shows a real parameter's value with.
int ValueTextDecimals(int kind);

// "#0.0" / "#0.00" with the default locale's decimal separator; halves round away from zero
// on the decimal value, so 0.35 shows as 0.4 whatever its binary form.
QString FormatFixed(double value, int decimals);
// Round to nearest, halves to the even neighbour.
double RoundHalfEven(double v);
