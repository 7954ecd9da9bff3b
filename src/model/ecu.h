#pragma once
// The parameter catalogue: every parameter kind of the three ECU profiles, its registers,
// captions, support and current value. One TECU per session; items are never added or removed.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

enum TTypeIOPanel : uint8_t {
    tio_None = 0,
    tio_CAS_Pos,
    tio_MAF_voltage,
    tio_MAF_RH_voltage,
    tio_Coolant_temp,
    tio_LH_O2_Sensor_Voltage,
    tio_RH_O2_Sensor_Voltage,
    tio_Vehicle_speed,
    tio_Battery_Voltage,
    tio_Throttle_Pos_Sensor,
    tio_Intake_Air_temp,
    tio_Injection_Time_LH,
    tio_Injection_Time_RH,
    tio_Ignition_Timing,
    tio_AAC_Valve,
    tio_AF_Alpfa_LH,
    tio_AF_Alpfa_RH,
    tio_AF_Alpfa_LH_Selflearn,
    tio_AF_Alpfa_RH_Selflearn,
    tio_0x13,
    tio_0x13_0,
    tio_0x13_1,
    tio_0x13_2,
    tio_0x13_3,
    tio_0x13_4,
    tio_0x1E,
    tio_0x1E_0,
    tio_0x1E_1,
    tio_0x1E_5,
    tio_0x1E_6,
    tio_0x1E_7,
    tio_0x1F,
    tio_0x1F_0,
    tio_0x1F_3,
    tio_0x1F_5,
    tio_0x1F_6,
    tio_0x21,
    tio_0x21_6,
    tio_0x21_7,
    tio_0x1E_2,
    tio_calc_FuelHour,
    tio_calc_Fuel100,
    tio_Fuel_Temp_Sen,
    tio_Exhaust_Gas_Temp,
    tio_AT_S1S,
    tio_AT_S2S,
    tio_AT_THS,
    tio_AT_ATS,
    tio_AT_BAT,
    tio_AT_RPM,
    tio_AT__0x8,
    tio_AT_ODs,
    tio_AT_R_s,
    tio_AT_CRU,
    tio_AT_ODC,
    tio_AT_KDs,
    tio_AT_PWs,
    tio_AT_CLs,
    tio_AT_WOs,
    tio_AT__0x9,
    tio_AT_SHA,
    tio_AT_SHB,
    tio_AT_OVR,
    tio_AT_HOs,
    tio_AT__0xA,
    tio_AT_1_s,
    tio_AT_2_s,
    tio_AT_D_s,
    tio_AT_N_s,
    tio_AT_GEA,
    tio_AT_LVR,
    tio_AT_SPD,
    tio_AT_THR,
    tio_AT_PRS,
    tio_AT_TCS,
};
constexpr int KindCount = 75;

// Link states kept in TECU::State.
enum : uint8_t { sst_Idle = 0, sst_Searching = 2, sst_Ready = 3, sst_Streaming = 4, sst_Busy = 6 };

// Profiles kept in TECU::Profile.
enum : uint8_t { ProfileDefault = 0, ProfileKA24E = 1, ProfileAT = 2 };

QString GetCaption(int kind);
QString ShortCaption(int kind);
// The unit a kind's value is measured in ("об/мин", "°C", "км/ч", ...); empty for switches,
// bit groups and the kinds that count or name (gear, selector position) and for kinds out of
// range.
QString UnitOf(int kind);
// text, a space and the kind's unit; text alone for a kind without a unit.
QString WithUnit(const QString& text, int kind);

class TECUItem {
  public:
    uint8_t Register1 = 0;
    uint8_t Register2 = 0;
    int32_t RegisterCount = 0;
    uint8_t Raw1 = 0;
    uint8_t Raw2 = 0;
    bool Supported = false;
    bool Selected = false;
    TTypeIOPanel Kind = tio_None;
    uint8_t ValueType = 3; // 0 integer, 1 real, 2 bit, 3 not set
    double RealValue = 0;
    int32_t IntValue = 0;
    bool BitValue = false;
    QString ValueText = QStringLiteral("0");
    bool LogUsed = false;
    bool LogChosen = false;
    bool Plotted = false;
    bool OnBoard = false;
    QString CsvType;
    // A raw byte has been converted since the item was created. Until then Raw1/Raw2 hold no
    // reading, so the first byte is converted even when it equals them (gear byte 0 shows 1).
    bool Decoded = false;

    QString GetCaption() const { return ::GetCaption(Kind); }
    QString Unit() const { return ::UnitOf(Kind); }
    // Register j (1 or 2) of the item; a stream carries at most two registers per item.
    uint8_t RegisterAt(int j) const { return j == 1 ? Register1 : Register2; }
    int StreamRegisterCount() const { return RegisterCount < 2 ? RegisterCount : 2; }
    void SetLogUsed(bool flag);
    void SetPlotted(bool flag);
};

class TECU {
  public:
    TECU();
    TECU(const TECU&) = delete;
    TECU& operator=(const TECU&) = delete;

    std::vector<std::unique_ptr<TECUItem>> Items; // catalogue order
    QString AdapterSerial;
    QString AdapterFirmware;
    QString EcuNumber;
    uint8_t FirmwareCode = 0;
    uint8_t Profile = ProfileDefault;
    uint8_t State = sst_Idle;
    int32_t InjectorCapacity = 1000;

    int Count() const { return int(Items.size()); }
    TECUItem* ItemAt(int index) const;
    // Direct access by kind; kind 0 is RootItem. Never null for 0..74.
    TECUItem* Item(TTypeIOPanel kind) const { return m_byKind[kind]; }
    TECUItem* RootItem() const { return m_byKind[tio_None]; }

    void ResetAll();
    void ResetSelection();
    void ClearValues();
    TECUItem* FindByKind(TTypeIOPanel kind) const;
    TECUItem* FindByRegister(uint8_t reg) const;
    bool InProfile(int index) const;
    bool InProfile(const TECUItem* item) const;
    bool IsActive(const TECUItem* item) const;
    bool IsSupported(TTypeIOPanel kind) const;
    void SetSelected(TECUItem* item, bool flag);
    void SetSupported(TECUItem* item, bool flag);
    void SetProfile(uint8_t profile);

    // The group item a bit item belongs to, or null for any other kind.
    TECUItem* GroupOf(TTypeIOPanel kind) const;

    // Calls fn(item) for every item of the current profile, in catalogue order: the one place
    // that decides which items a walk over "the parameters" sees. fn may return bool; false ends
    // the walk early.
    template <class Fn> void ForEachInProfile(Fn&& fn) const {
        for (const auto& owned : Items) {
            TECUItem* item = owned.get();
            if (!InProfile(item)) continue;
            if constexpr (std::is_same_v<std::invoke_result_t<Fn&, TECUItem*>, bool>) {
                if (!fn(item)) return;
            } else {
                fn(item);
            }
        }
    }
    // The same, restricted to items read through registers of their own.
    template <class Fn> void ForEachRegisterItem(Fn&& fn) const {
        ForEachInProfile([&fn](TECUItem* item) {
            if constexpr (std::is_same_v<std::invoke_result_t<Fn&, TECUItem*>, bool>) {
                return item->RegisterCount <= 0 || fn(item);
            } else {
                if (item->RegisterCount > 0) fn(item);
            }
        });
    }

  private:
    std::unique_ptr<TECUItem> m_root;
    std::array<TECUItem*, KindCount> m_byKind{};
};
