/*
 * Maps each parameter kind to how the board draws it and to the lists that offer it. FormOf
 * classifies a kind through its switch and, for gauges, optionally fills a GaugeSpec. Kinds the
 * switch does not name fall through to IsGroupKind, which asks LedColumnOf for a non-empty column,
 * so a kind is drawn as an LED column exactly when it has one. KindMenuKinds and ChartKinds build
 * the per-profile lists, and ListedItem looks a kind up in the current profile's catalogue.
 */
#include "board/boardkinds.h"

namespace kamet::board {

PanelForm FormOf(TTypeIOPanel kind, GaugeSpec* g) {
    // The scale is written only when the caller passed a GaugeSpec, so FormOf(kind) alone just
    // classifies; e.g. tio_Coolant_temp yields style 1, the gauge's default ticks (0), and a scale
    // of -30 to 110.
    auto gauge = [g](int style, int ticks, double lo, double hi) {
        if (g) *g = GaugeSpec{style, ticks, lo, hi};
        return PanelForm::Gauge;
    };
    switch (kind) {
    case tio_CAS_Pos:
    case tio_AT_RPM:
        return gauge(2, 9, 0, 8000);
    case tio_MAF_voltage:
    case tio_MAF_RH_voltage:
        return gauge(2, 9, 0, 4000);
    case tio_Coolant_temp:
    case tio_Intake_Air_temp:
    case tio_Fuel_Temp_Sen:
        return gauge(1, 0, -30, 110);
    case tio_LH_O2_Sensor_Voltage:
    case tio_RH_O2_Sensor_Voltage:
        return gauge(2, 9, 0, 1200);
    case tio_Vehicle_speed:
    case tio_AT_S1S:
    case tio_AT_S2S:
    case tio_AT_SPD:
        return gauge(2, 9, 0, 200);
    case tio_Battery_Voltage:
    case tio_AT_BAT:
        return gauge(1, 0, 8, 16);
    case tio_Throttle_Pos_Sensor:
        return gauge(2, 7, 0, 4500);
    case tio_Injection_Time_LH:
    case tio_Injection_Time_RH:
        return gauge(1, 0, 0, 10);
    case tio_Ignition_Timing:
    case tio_AAC_Valve:
    case tio_AT_THR:
    case tio_AT_PRS:
    case tio_AT_TCS:
        return gauge(1, 0, 0, 100);
    case tio_AF_Alpfa_LH:
    case tio_AF_Alpfa_RH:
    case tio_AF_Alpfa_LH_Selflearn:
    case tio_AF_Alpfa_RH_Selflearn:
        return gauge(1, 6, 0, 250);
    case tio_Exhaust_Gas_Temp:
        return gauge(2, 9, 0, 5000);
    case tio_AT_THS:
    case tio_AT_ATS:
        return gauge(1, 0, 0, 5);
    case tio_calc_FuelHour:
    case tio_calc_Fuel100:
        return PanelForm::DigitalMinMax;
    case tio_AT_GEA:
    case tio_AT_LVR:
        return PanelForm::Digital;
    // Every kind without a case lands here, including the group register kinds.
    default:
        break;
    }
    // Group kinds are the six listed in LedColumnOf; any other unnamed kind gets only a caption
    // bar.
    if (IsGroupKind(kind)) return PanelForm::LedColumn;
    return PanelForm::None;
}

const std::vector<TTypeIOPanel>& LedColumnOf(TTypeIOPanel kind) {
    // Function-local statics let every call return a reference that stays valid for the program's
    // life; all unlisted kinds share the one empty vector, which IsGroupKind reads as not a group.
    static const std::vector<TTypeIOPanel> empty;
    static const std::vector<TTypeIOPanel> c13{tio_0x13_0, tio_0x13_1, tio_0x13_2, tio_0x13_3,
                                               tio_0x13_4};
    // Actuators of register 0x1E followed by the solenoids of register 0x1F.
    static const std::vector<TTypeIOPanel> c1E{tio_0x1E_0, tio_0x1E_1, tio_0x1E_2, tio_0x1E_5,
                                               tio_0x1E_6, tio_0x1E_7, tio_0x1F_0, tio_0x1F_3,
                                               tio_0x1F_5, tio_0x1F_6};
    static const std::vector<TTypeIOPanel> c21{tio_0x21_7, tio_0x21_6};
    static const std::vector<TTypeIOPanel> a8{tio_AT_ODs, tio_AT_CRU, tio_AT_ODC, tio_AT_KDs,
                                              tio_AT_PWs, tio_AT_CLs, tio_AT_WOs};
    static const std::vector<TTypeIOPanel> a9{tio_AT_SHA, tio_AT_SHB, tio_AT_OVR, tio_AT_HOs};
    // The selector positions, ending with the reverse switch that lives in register 0x08.
    static const std::vector<TTypeIOPanel> aA{tio_AT_1_s, tio_AT_2_s, tio_AT_D_s, tio_AT_N_s,
                                              tio_AT_R_s};
    switch (kind) {
    case tio_0x13:
        return c13;
    case tio_0x1E:
        return c1E;
    case tio_0x21:
        return c21;
    case tio_AT__0x8:
        return a8;
    case tio_AT__0x9:
        return a9;
    case tio_AT__0xA:
        return aA;
    default:
        return empty;
    }
}

bool IsGroupKind(TTypeIOPanel kind) {
    return !LedColumnOf(kind).empty();
}

std::vector<TTypeIOPanel> KindMenuKinds(uint8_t profile) {
    // The A/T list is fixed and ends with the three A/T group register kinds, which FormOf turns
    // into LED columns.
    if (profile == ProfileAT)
        return {tio_AT_RPM, tio_AT_SPD, tio_AT_S1S,  tio_AT_S2S,  tio_AT_THS,
                tio_AT_ATS, tio_AT_BAT, tio_AT_THR,  tio_AT_PRS,  tio_AT_TCS,
                tio_AT_GEA, tio_AT_LVR, tio_AT__0xA, tio_AT__0x8, tio_AT__0x9};
    std::vector<TTypeIOPanel> kinds;
    // Every enum value from tio_CAS_Pos to tio_AAC_Valve inclusive is added by number, so any kind
    // numbered inside that span lands in the engine menu, followed by the extra kinds in the fixed
    // order below.
    for (int k = tio_CAS_Pos; k <= tio_AAC_Valve; ++k)
        kinds.push_back(TTypeIOPanel(k));
    for (TTypeIOPanel k : {tio_Fuel_Temp_Sen, tio_Exhaust_Gas_Temp, tio_AF_Alpfa_LH,
                           tio_AF_Alpfa_RH, tio_AF_Alpfa_LH_Selflearn, tio_AF_Alpfa_RH_Selflearn,
                           tio_calc_FuelHour, tio_calc_Fuel100})
        kinds.push_back(k);
    return kinds;
}

std::vector<TTypeIOPanel> ChartKinds(uint8_t profile) {
    // The A/T chart list is the A/T menu list without the gear, lever and group register kinds;
    // other profiles chart exactly their menu kinds.
    if (profile == ProfileAT)
        return {tio_AT_RPM, tio_AT_SPD, tio_AT_S1S, tio_AT_S2S, tio_AT_THS,
                tio_AT_ATS, tio_AT_BAT, tio_AT_THR, tio_AT_PRS, tio_AT_TCS};
    return KindMenuKinds(profile);
}

bool UsesKindMenu(int kind) {
    // Inclusive ranges of raw kind numbers: 18 gets the menu, 19 does not, and 0 never does.
    return (kind >= 1 && kind <= 18) || (kind >= 40 && kind <= 49) || (kind >= 69 && kind <= 74);
}

int ChartAxisOf(TTypeIOPanel kind) {
    // Axis 0 is the one named for large values; every kind not listed goes on axis 1.
    switch (kind) {
    case tio_CAS_Pos:
    case tio_MAF_voltage:
    case tio_MAF_RH_voltage:
    case tio_LH_O2_Sensor_Voltage:
    case tio_RH_O2_Sensor_Voltage:
    case tio_AF_Alpfa_LH:
    case tio_AF_Alpfa_RH:
    case tio_AF_Alpfa_LH_Selflearn:
    case tio_AF_Alpfa_RH_Selflearn:
    case tio_Exhaust_Gas_Temp:
    case tio_AT_RPM:
        return 0;
    default:
        return 1;
    }
}

TECUItem* ListedItem(const TECU& ecu, TTypeIOPanel kind) {
    // tio_None never matches a catalogue item, so the walk is skipped.
    if (kind == tio_None) return nullptr;
    TECUItem* found = nullptr;
    // The callback returns true until a match is stored and false from then on, and a match is
    // never overwritten by a later item.
    ecu.ForEachInProfile([&](TECUItem* it) {
        if (it->Kind == kind) found = it;
        return found == nullptr;
    });
    return found;
}

} // namespace kamet::board
