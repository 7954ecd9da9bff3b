/*
 * Maps the parameter kinds to the names kamet-cli accepts in --params, and back. kKindNames is
 * indexed by the numeric value of TTypeIOPanel, so its entries must stay in enumerator order and
 * the table must hold KindCount entries. KindFromName scans the table and returns the matching
 * index cast back to the kind. readParams in main.cpp then checks that kind against the chosen ECU
 * profile.
 */
#pragma once
// Enumerator names of the parameter kinds, as kamet-cli accepts them in --params.

#include "model/ecu.h"

#include <QString>

// Entry k is the name of kind k: TTypeIOPanel(k) and kKindNames[k] must always refer to the same
// kind.
inline constexpr const char* kKindNames[KindCount] = {
    "tio_None",
    "tio_CAS_Pos",
    "tio_MAF_voltage",
    "tio_MAF_RH_voltage",
    "tio_Coolant_temp",
    "tio_LH_O2_Sensor_Voltage",
    "tio_RH_O2_Sensor_Voltage",
    "tio_Vehicle_speed",
    "tio_Battery_Voltage",
    "tio_Throttle_Pos_Sensor",
    "tio_Intake_Air_temp",
    "tio_Injection_Time_LH",
    "tio_Injection_Time_RH",
    "tio_Ignition_Timing",
    "tio_AAC_Valve",
    "tio_AF_Alpfa_LH",
    "tio_AF_Alpfa_RH",
    "tio_AF_Alpfa_LH_Selflearn",
    "tio_AF_Alpfa_RH_Selflearn",
    "tio_0x13",
    "tio_0x13_0",
    "tio_0x13_1",
    "tio_0x13_2",
    "tio_0x13_3",
    "tio_0x13_4",
    "tio_0x1E",
    "tio_0x1E_0",
    "tio_0x1E_1",
    "tio_0x1E_5",
    "tio_0x1E_6",
    "tio_0x1E_7",
    "tio_0x1F",
    "tio_0x1F_0",
    "tio_0x1F_3",
    "tio_0x1F_5",
    "tio_0x1F_6",
    "tio_0x21",
    "tio_0x21_6",
    "tio_0x21_7",
    "tio_0x1E_2",
    "tio_calc_FuelHour",
    "tio_calc_Fuel100",
    "tio_Fuel_Temp_Sen",
    "tio_Exhaust_Gas_Temp",
    "tio_AT_S1S",
    "tio_AT_S2S",
    "tio_AT_THS",
    "tio_AT_ATS",
    "tio_AT_BAT",
    "tio_AT_RPM",
    "tio_AT__0x8",
    "tio_AT_ODs",
    "tio_AT_R_s",
    "tio_AT_CRU",
    "tio_AT_ODC",
    "tio_AT_KDs",
    "tio_AT_PWs",
    "tio_AT_CLs",
    "tio_AT_WOs",
    "tio_AT__0x9",
    "tio_AT_SHA",
    "tio_AT_SHB",
    "tio_AT_OVR",
    "tio_AT_HOs",
    "tio_AT__0xA",
    "tio_AT_1_s",
    "tio_AT_2_s",
    "tio_AT_D_s",
    "tio_AT_N_s",
    "tio_AT_GEA",
    "tio_AT_LVR",
    "tio_AT_SPD",
    "tio_AT_THR",
    "tio_AT_PRS",
    "tio_AT_TCS",
};

// The kind named name (case-insensitive), or tio_None.
inline TTypeIOPanel KindFromName(const QString& name) {
    // The search starts at 1, so typing "tio_None" finds nothing and falls through to tio_None.
    // Callers therefore see the same result for an unknown name and for the name of kind 0.
    for (int k = 1; k < KindCount; ++k) {
        if (name.compare(QLatin1String(kKindNames[k]), Qt::CaseInsensitive) == 0)
            return TTypeIOPanel(k);
    }
    // Callers treat tio_None as "no such parameter" and do not look it up.
    return tio_None;
}
