/*
 * Turns ECU stream bytes into the session's TECU items. DecodeEngineByte and DecodeAtByte look up
 * in FrameMap which register a frame position carries, then convert that byte into raw, numeric
 * and text values. For two-byte engine registers they also take the next ring byte. Work is
 * skipped when the raw bytes have not changed. Bit-group registers go through decodeGroup, whose
 * tables give each bit item's bit per profile, and UpdateFuelConsumption then derives hourly and
 * per-100 figures from the decoded items, caching the shown values in FrameProcessor.
 */
#include "protocol/decode.h"

#include "protocol/session.h"

#include <QLocale>
#include <cmath>

namespace {

constexpr int8_t kOff = -1;  // the bit item is forced off
constexpr int8_t kKeep = -2; // the bit item is left as it is

// Bit index of an item within its group byte, one column per profile; kOff or kKeep can stand in
// place of an index.
struct BitOf {
    TTypeIOPanel kind;
    int8_t bitDefault; // profile 0 and A/T
    int8_t bitKa24e;   // profile 1
};

// The profile 1 column reorders the low bits: tio_0x13_0 reads bit 0 by default but bit 1 on
// profile 1.
constexpr BitOf kBits0x13[] = {
    {tio_0x13_0, 0, 1}, {tio_0x13_1, 1, 0}, {tio_0x13_2, 2, 3},
    {tio_0x13_3, 3, 4}, {tio_0x13_4, 4, 2},
};
// On profile 1, tio_0x1E_1 and tio_0x1E_5 are forced off; elsewhere tio_0x1E_2 is left untouched.
constexpr BitOf kBits0x1E[] = {
    {tio_0x1E_0, 0, 0},    {tio_0x1E_1, 1, kOff}, {tio_0x1E_2, kKeep, 2},
    {tio_0x1E_5, 5, kOff}, {tio_0x1E_6, 6, 6},    {tio_0x1E_7, 7, 7},
};
constexpr BitOf kBits0x1F[] = {
    {tio_0x1F_0, 0, 1},
    {tio_0x1F_3, 3, kOff},
    {tio_0x1F_5, 5, kOff},
    {tio_0x1F_6, 6, 6},
};
constexpr BitOf kBits0x21[] = {{tio_0x21_6, 6, kOff}, {tio_0x21_7, 7, 7}};
constexpr BitOf kBitsAt8[] = {
    {tio_AT_ODs, 0, 0}, {tio_AT_R_s, 1, 1}, {tio_AT_CRU, 2, 2}, {tio_AT_ODC, 3, 3},
    {tio_AT_WOs, 4, 4}, {tio_AT_PWs, 5, 5}, {tio_AT_CLs, 6, 6}, {tio_AT_KDs, 7, 7},
};
constexpr BitOf kBitsAt9[] = {
    {tio_AT_SHA, 0, 0}, {tio_AT_SHB, 1, 1}, {tio_AT_OVR, 2, 2}, {tio_AT_HOs, 3, 3}};
constexpr BitOf kBitsAtA[] = {
    {tio_AT_1_s, 4, 4}, {tio_AT_2_s, 5, 5}, {tio_AT_D_s, 6, 6}, {tio_AT_N_s, 7, 7}};

// Returns false when the byte equals the group's current value (nothing to do).
template <size_t N>
bool decodeGroup(TECU& ecu, TTypeIOPanel group, uint8_t b, const BitOf (&bits)[N], bool ka24e) {
    // Compares against IntValue, which holds the last group byte, so an unchanged byte skips every
    // bit item. Items are dereferenced unchecked, so each listed kind must exist in the TECU.
    TECUItem* g = ecu.Item(group);
    if (g->IntValue == b) return false;
    g->Raw1 = b;
    g->IntValue = b;
    for (const BitOf& bit : bits) {
        const int8_t n = ka24e ? bit.bitKa24e : bit.bitDefault;
        if (n == kKeep) continue;
        // Example: b = 0x05 with the default column sets the items on bits 0 and 2 and clears the
        // rest.
        ecu.Item(bit.kind)->BitValue = n != kOff && ((b >> n) & 1);
    }
    return true;
}

// Single-byte parameter: stores the raw byte and says whether it changed.
inline bool takeRaw(TECUItem* it, uint8_t b) {
    // The first byte always decodes even if Raw1 already holds it, because Decoded is still false.
    if (it->Decoded && it->Raw1 == b) return false;
    it->Raw1 = b;
    it->Decoded = true;
    return true;
}

inline void setInt(TECUItem* it, int32_t v) {
    it->IntValue = v;
    it->ValueText = QString::number(v);
}

inline void setReal(TECUItem* it, double v, int decimals) {
    it->RealValue = v;
    it->ValueText = FormatFixed(v, decimals);
}

// Temperatures: 0 means no reading, otherwise offset by 50.
inline int32_t temperature(uint8_t b) {
    // Example: 0 reads 0, 140 reads 90 and 20 reads -30.
    return b == 0 ? 0 : int32_t(b) - 50;
}

// x * 25 / 32 (that is x / 1.28) rounded half to even, in exact integer arithmetic so that the
// true halves (48 -> 37.5) are not at the mercy of 1.28's binary form.
inline int32_t alpha(uint8_t b) {
    // Example: b = 100 gives 2500 / 32 = 78 remainder 4, so 78. b = 48 gives 37 remainder 16 with
    // an odd quotient, so 38.
    const int32_t num = int32_t(b) * 25;
    int32_t q = num / 32;
    const int32_t r = num % 32;
    if (r > 16 || (r == 16 && (q & 1))) ++q;
    return q;
}

// b * 100 / 2.55 rounded (half to even), then / 100: b * 2000 / 51 exactly.
inline double atDuty(uint8_t b) {
    // Example: b = 255 gives 510000 / 51 = 10000, so 100.00. b = 1 gives 39 remainder 11, below
    // half, so 0.39.
    const int32_t num = int32_t(b) * 2000;
    int32_t q = num / 51;
    const int32_t r = num % 51;
    if (2 * r > 51 || (2 * r == 51 && (q & 1))) ++q;
    return q / 100.0;
}

} // namespace

// Decodes a group register by item kind rather than by frame position. It returns true only when
// the byte changed, and counts A/T 0x8 changes in AtSwitchChanges just as DecodeAtByte does.
bool DecodeGroupRegister(KametSession& s, int kind, uint8_t b) {
    TECU& ecu = s.ecu;
    const bool ka24e = ecu.Profile == ProfileKA24E;
    switch (kind) {
    case tio_0x13:
        return decodeGroup(ecu, tio_0x13, b, kBits0x13, ka24e);
    case tio_0x1E:
        return decodeGroup(ecu, tio_0x1E, b, kBits0x1E, ka24e);
    case tio_0x1F:
        return decodeGroup(ecu, tio_0x1F, b, kBits0x1F, ka24e);
    case tio_0x21:
        return decodeGroup(ecu, tio_0x21, b, kBits0x21, ka24e);
    case tio_AT__0x8:
        if (!decodeGroup(ecu, tio_AT__0x8, b, kBitsAt8, false)) return false;
        ++s.frames.AtSwitchChanges;
        return true;
    case tio_AT__0x9:
        return decodeGroup(ecu, tio_AT__0x9, b, kBitsAt9, false);
    case tio_AT__0xA:
        return decodeGroup(ecu, tio_AT__0xA, b, kBitsAtA, false);
    default:
        return false;
    }
}

// Only the two A/T items scaled by 0.02 show two decimals.
int ValueTextDecimals(int kind) {
    return kind == tio_AT_THS || kind == tio_AT_ATS ? 2 : 1;
}

// nearbyint follows the current rounding mode, which is half to even under the default mode.
double RoundHalfEven(double v) {
    return std::nearbyint(v);
}

QString FormatFixed(double value, int decimals) {
    qint64 scale = 1;
    for (int k = 0; k < decimals; ++k)
        scale *= 10;
    const double a = std::fabs(value) * double(scale);
    // The small bias lifts values like 0.35 (stored as 0.34999...) to the tie they stand for.
    const qint64 r = qint64(std::floor(a + 0.5 + 1e-7));
    QString text;
    if (value < 0 && r != 0) text += QLatin1Char('-');
    text += QString::number(r / scale);
    if (decimals > 0) {
        text += QLocale().decimalPoint();
        text += QStringLiteral("%1").arg(r % scale, decimals, 10, QLatin1Char('0'));
    }
    return text;
}

// pos is 1-based. It is advanced once more when a two-byte register takes its low byte from the
// ring, which keeps the caller's position aligned with FrameMap.
void DecodeEngineByte(KametSession& s, int& pos, uint8_t b) {
    if (pos < 1 || pos > 256) return;
    TECU& ecu = s.ecu;
    const uint8_t reg = s.frames.FrameMap[pos];
    switch (reg) {
    case 0x00:
    case 0x04:
    case 0x06:
    case 0x14:
    case 0x22: {
        // The low byte belongs to this parameter; without it the pair cannot be decoded.
        if (s.ring.count() < 1) return;
        const uint8_t l = s.ring.ReadByte();
        ++pos;
        TTypeIOPanel kind = reg == 0x00   ? tio_CAS_Pos
                            : reg == 0x04 ? tio_MAF_voltage
                            : reg == 0x06 ? tio_MAF_RH_voltage
                            : reg == 0x14 ? tio_Injection_Time_LH
                                          : tio_Injection_Time_RH;
        TECUItem* it = ecu.Item(kind);
        // Both bytes must match to skip, unlike takeRaw, which compares one.
        if (it->Decoded && it->Raw1 == b && it->Raw2 == l) return;
        it->Raw1 = b;
        it->Raw2 = l;
        it->Decoded = true;
        // Example: bytes 0x01 0x40 give raw 320 and 320 * 25 / 2 = 4000 for CAS_Pos; results under
        // 101 show as 0.
        const int32_t raw = int32_t(b) * 256 + l;
        switch (kind) {
        case tio_CAS_Pos: {
            const int32_t rpm = raw * 25 / 2;
            setInt(it, rpm < 101 ? 0 : rpm);
            break;
        }
        case tio_MAF_voltage:
        case tio_MAF_RH_voltage:
            setInt(it, raw * 5);
            break;
        default:
            setReal(it, raw / 100.0, 1);
            break;
        }
        return;
    }
    case 0x08: {
        TECUItem* it = ecu.Item(tio_Coolant_temp);
        if (takeRaw(it, b)) setInt(it, temperature(b));
        return;
    }
    case 0x09:
    case 0x0A: {
        TECUItem* it = ecu.Item(reg == 0x09 ? tio_LH_O2_Sensor_Voltage : tio_RH_O2_Sensor_Voltage);
        // Bytes from 0x80 up are stored as 0, so they read 0 and share the cache with a real 0.
        const uint8_t v = b >= 0x80 ? 0 : b;
        if (takeRaw(it, v)) setInt(it, v * 10);
        return;
    }
    case 0x0B: {
        TECUItem* it = ecu.Item(tio_Vehicle_speed);
        if (takeRaw(it, b)) setInt(it, b * 2);
        return;
    }
    case 0x0C: {
        TECUItem* it = ecu.Item(tio_Battery_Voltage);
        // The integer product comes before the division: 150 gives 12000 / 1000.0 = 12.0.
        if (takeRaw(it, b)) setReal(it, b * 80 / 1000.0, 1);
        return;
    }
    case 0x0D: {
        TECUItem* it = ecu.Item(tio_Throttle_Pos_Sensor);
        if (takeRaw(it, b)) setInt(it, b * 20);
        return;
    }
    case 0x0F:
    case 0x11: {
        TECUItem* it = ecu.Item(reg == 0x0F ? tio_Fuel_Temp_Sen : tio_Intake_Air_temp);
        if (takeRaw(it, b)) setInt(it, temperature(b));
        return;
    }
    case 0x12: {
        TECUItem* it = ecu.Item(tio_Exhaust_Gas_Temp);
        if (takeRaw(it, b)) setInt(it, b * 20);
        return;
    }
    case 0x16: {
        TECUItem* it = ecu.Item(tio_Ignition_Timing);
        // 0 means no reading; otherwise the value is 110 - b, so 100 gives 10 and 120 gives -10.
        if (takeRaw(it, b)) setInt(it, b == 0 ? 0 : 110 - int32_t(b));
        return;
    }
    case 0x17:
    case 0x18: {
        TECUItem* it = ecu.Item(tio_AAC_Valve);
        // Registers 0x17 and 0x18 both feed the same item, halved: 51 reads 25.5.
        if (takeRaw(it, b)) setReal(it, b / 2.0, 1);
        return;
    }
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D: {
        static constexpr TTypeIOPanel kinds[] = {
            tio_AF_Alpfa_LH, tio_AF_Alpfa_RH, tio_AF_Alpfa_LH_Selflearn, tio_AF_Alpfa_RH_Selflearn};
        // Indexed by register offset: 0x1A to 0x1D map in order onto the four items.
        TECUItem* it = ecu.Item(kinds[reg - 0x1A]);
        if (takeRaw(it, b)) setInt(it, alpha(b));
        return;
    }
    // The return values are ignored here: the engine path counts no changes.
    case 0x13:
        decodeGroup(ecu, tio_0x13, b, kBits0x13, ecu.Profile == ProfileKA24E);
        return;
    case 0x1E:
        decodeGroup(ecu, tio_0x1E, b, kBits0x1E, ecu.Profile == ProfileKA24E);
        return;
    case 0x1F:
        decodeGroup(ecu, tio_0x1F, b, kBits0x1F, ecu.Profile == ProfileKA24E);
        return;
    case 0x21:
        decodeGroup(ecu, tio_0x21, b, kBits0x21, ecu.Profile == ProfileKA24E);
        return;
    default:
        return; // no layout entry or a register we do not show: the byte is simply consumed
    }
}

// Unlike DecodeEngineByte, each A/T register is a single byte, so pos is taken by value and never
// advanced.
void DecodeAtByte(KametSession& s, int pos, uint8_t b) {
    if (pos < 1 || pos > 256) return;
    TECU& ecu = s.ecu;
    const uint8_t reg = s.frames.FrameMap[pos];
    TECUItem* it = nullptr;
    switch (reg) {
    case 0:
    case 1:
    case 14:
        it = ecu.Item(reg == 0 ? tio_AT_S1S : reg == 1 ? tio_AT_S2S : tio_AT_SPD);
        if (takeRaw(it, b)) setInt(it, b);
        return;
    case 2:
    case 3:
        it = ecu.Item(reg == 2 ? tio_AT_THS : tio_AT_ATS);
        // Two decimals: 100 gives 2.00.
        if (takeRaw(it, b)) setReal(it, b * 0.02, 2);
        return;
    case 4:
        it = ecu.Item(tio_AT_BAT);
        if (takeRaw(it, b)) setReal(it, b * 0.08, 1);
        return;
    case 6:
        it = ecu.Item(tio_AT_RPM);
        if (takeRaw(it, b)) setInt(it, b * 32);
        return;
    case 8:
        if (decodeGroup(ecu, tio_AT__0x8, b, kBitsAt8, false)) ++s.frames.AtSwitchChanges;
        return;
    case 9:
        decodeGroup(ecu, tio_AT__0x9, b, kBitsAt9, false);
        return;
    case 10:
        decodeGroup(ecu, tio_AT__0xA, b, kBitsAtA, false);
        return;
    case 12:
        it = ecu.Item(tio_AT_GEA);
        // Shown one higher than the byte: 0 reads 1.
        if (takeRaw(it, b)) setInt(it, b + 1);
        return;
    case 13:
        it = ecu.Item(tio_AT_LVR);
        // Any lever byte not listed keeps its number but shows empty text.
        if (takeRaw(it, b)) {
            it->IntValue = b;
            switch (b) {
            case 0x80:
                it->ValueText = QStringLiteral("D");
                break;
            case 0x81:
                it->ValueText = QStringLiteral("2");
                break;
            case 0x82:
                it->ValueText = QStringLiteral("1");
                break;
            case 0x83:
                it->ValueText = QStringLiteral("N-P");
                break;
            case 0x87:
                it->ValueText = QStringLiteral("R");
                break;
            default:
                it->ValueText = QString();
                break;
            }
        }
        return;
    case 15:
    case 16:
    case 17:
        it = ecu.Item(reg == 15 ? tio_AT_THR : reg == 16 ? tio_AT_PRS : tio_AT_TCS);
        if (takeRaw(it, b)) setReal(it, atDuty(b), 1);
        return;
    default:
        return;
    }
}

// Returns false only when InjectorCapacity times the CAS_Pos value overflows 32 bits, leaving both
// items as they were. An unselected hourly item ends the work early, so the per-100 figure is
// skipped as well.
bool UpdateFuelConsumption(KametSession& s) {
    TECU& ecu = s.ecu;
    TECUItem* hour = ecu.Item(tio_calc_FuelHour);
    if (!hour->Selected) return true;
    int32_t product = 0;
    if (__builtin_mul_overflow(ecu.InjectorCapacity, ecu.Item(tio_CAS_Pos)->IntValue, &product))
        return false;
    FrameProcessor& f = s.frames;
    // Example: capacity 200, CAS_Pos 4000 and injection time 2.5 give 800000 * 2.5 * 0.0000005 =
    // 1.0, rounded to hundredths as 1.0.
    const double perHour =
        RoundHalfEven(double(product) * ecu.Item(tio_Injection_Time_LH)->RealValue * 0.0000005 *
                      100) /
        100;
    hour->RealValue = perHour;
    // The text is rebuilt only when the shown value changes: no allocation per frame at a steady
    // reading.
    if (!f.FuelHourShownValid || f.FuelHourShown != perHour) {
        hour->ValueText = FormatFixed(perHour, 1);
        f.FuelHourShown = perHour;
        f.FuelHourShownValid = true;
    }
    TECUItem* per100 = ecu.Item(tio_calc_Fuel100);
    if (!per100->Selected) return true;
    const int32_t speed = ecu.Item(tio_Vehicle_speed)->IntValue;
    // Zero speed gives 0 instead of dividing. At speed 50 and 1.0 per hour: 1.0 * 100 * 100 / 50 =
    // 200, rounded, then divided by 100 gives 2.0.
    const double v = speed != 0 ? RoundHalfEven(perHour * 100 * 100 / speed) / 100 : 0.0;
    per100->RealValue = v;
    if (!f.Fuel100ShownValid || f.Fuel100Shown != v) {
        per100->ValueText = FormatFixed(v, 1);
        f.Fuel100Shown = v;
        f.Fuel100ShownValid = true;
    }
    return true;
}
