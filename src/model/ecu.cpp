/*
 * Builds the parameter catalogue from one table indexed by kind and answers lookups over it. The
 * constructor creates one item per listed kind, stores it in Items at the table's position column
 * and in a by-kind array, and keeps kind 0 as a root outside Items. Profile splits the kinds into
 * an automatic-transmission family and an engine family shared by the other two profiles; lookup
 * by register and group walks read Profile, so one register address can name different items. Bit
 * items have no registers: their support and selection follow their group item, and SetSupported
 * and SetSelected pass changes down to them.
 */
#include "model/ecu.h"

#include <algorithm>

namespace {

// The same codes as TECUItem::ValueType: 0 integer, 1 real, 2 bit.
enum : uint8_t { vtInt = 0, vtReal = 1, vtBit = 2 };

// One row of kKinds. Rows with regCount 0 (bit items and the two fuel-consumption kinds) are not
// read through registers, so FindByRegister and the register walks pass over them.
struct KindInfo {
    const char* caption;
    const char* shortCaption; // null: same as the caption
    uint8_t reg1;
    uint8_t reg2;
    uint8_t regCount;
    uint8_t valueType;
    // For a bit kind this names the group item whose register carries its bit; tio_None for every
    // other kind.
    TTypeIOPanel group; // for bit kinds: their group item's kind
    // These positions must be 0..73 with none repeated: the constructor fills Items only at these
    // indexes, and a slot left empty would be dereferenced by ResetAll.
    int8_t position;    // index in TECU::Items, -1 for the unlisted root
    // The physical unit of the value as the decoder scales it; null for switches, bit groups,
    // the gear and the selector position, which are counted or named rather than measured.
    const char* unit;
};

// Indexed by kind. The position column is the order in which the stream builder walks the
// items, so it decides the byte order of every engine stream frame.
constexpr KindInfo kKinds[KindCount] = {
    {"<Не определено>", nullptr, 0, 0, 0, vtInt, tio_None, -1, nullptr},
    {"Тахометр", nullptr, 0x00, 0x01, 2, vtInt, tio_None, 0, "об/мин"},
    {"Воздух", nullptr, 0x04, 0x05, 2, vtInt, tio_None, 1, "мВ"},
    {"Воздух П", nullptr, 0x06, 0x07, 2, vtInt, tio_None, 35, "мВ"},
    {"Вода t", nullptr, 0x08, 0, 1, vtInt, tio_None, 2, "°C"},
    {"Лямбда-зонд", nullptr, 0x09, 0, 1, vtInt, tio_None, 3, "мВ"},
    {"Лямбда-зонд П", nullptr, 0x0A, 0, 1, vtInt, tio_None, 36, "мВ"},
    {"Скорость", nullptr, 0x0B, 0, 1, vtInt, tio_None, 4, "км/ч"},
    {"Батарея", nullptr, 0x0C, 0, 1, vtReal, tio_None, 5, "В"},
    {"Дросс.", nullptr, 0x0D, 0, 1, vtInt, tio_None, 6, "мВ"},
    {"Воздух t", nullptr, 0x11, 0, 1, vtInt, tio_None, 7, "°C"},
    {"Инжектор", nullptr, 0x14, 0x15, 2, vtReal, tio_None, 8, "мс"},
    {"Инжектор П", nullptr, 0x22, 0x23, 2, vtReal, tio_None, 34, "мс"},
    {"Угол ОЗ", nullptr, 0x16, 0, 1, vtInt, tio_None, 9, "°"},
    {"Сист. ХХ", nullptr, 0x17, 0, 1, vtReal, tio_None, 10, "%"},
    {"Альфа", nullptr, 0x1A, 0, 1, vtInt, tio_None, 11, "%"},
    {"Альфа П", nullptr, 0x1B, 0, 1, vtInt, tio_None, 37, "%"},
    {"Сам.Обуч", nullptr, 0x1C, 0, 1, vtInt, tio_None, 12, "%"},
    {"Сам.Обуч П", nullptr, 0x1D, 0, 1, vtInt, tio_None, 38, "%"},
    {"Датчики", nullptr, 0x13, 0, 1, vtInt, tio_None, 28, nullptr},
    {"Дросс. заслонка", nullptr, 0, 0, 0, vtBit, tio_0x13, 29, nullptr},
    {"Стартер", nullptr, 0, 0, 0, vtBit, tio_0x13, 30, nullptr},
    {"Датчик нейтрали", nullptr, 0, 0, 0, vtBit, tio_0x13, 31, nullptr},
    {"Датчик ГУР", nullptr, 0, 0, 0, vtBit, tio_0x13, 32, nullptr},
    {"Выключатель А/С", nullptr, 0, 0, 0, vtBit, tio_0x13, 33, nullptr},
    {"Исполнительные устройства", "Исполн. устройства", 0x1E, 0, 1, vtInt, tio_None, 13, nullptr},
    {"Вентилятор I", nullptr, 0, 0, 0, vtBit, tio_0x1E, 14, nullptr},
    {"Вентилятор II", nullptr, 0, 0, 0, vtBit, tio_0x1E, 15, nullptr},
    {"Соленоид VTC", nullptr, 0, 0, 0, vtBit, tio_0x1E, 17, nullptr},
    {"Реле топл. насоса", nullptr, 0, 0, 0, vtBit, tio_0x1E, 18, nullptr},
    {"Реле А/С", nullptr, 0, 0, 0, vtBit, tio_0x1E, 19, nullptr},
    {"Соленоид", nullptr, 0x1F, 0, 1, vtInt, tio_None, 20, nullptr},
    {"Соленоид EGR", "Сол. EGR", 0, 0, 0, vtBit, tio_0x1F, 21, nullptr},
    {"Соленоид IACV-FICD", "Сол. IACV-FICD", 0, 0, 0, vtBit, tio_0x1F, 22, nullptr},
    {"Соленоид Wastegate", "Сол. Wastegate", 0, 0, 0, vtBit, tio_0x1F, 23, nullptr},
    {"Соленоид Регул. давления", "Сол. Рег. давления", 0, 0, 0, vtBit, tio_0x1F, 24, nullptr},
    {"Состав смеси", nullptr, 0x21, 0, 1, vtInt, tio_None, 25, nullptr},
    {"RH-BANK", nullptr, 0, 0, 0, vtBit, tio_0x21, 26, nullptr},
    {"LH-BANK", nullptr, 0, 0, 0, vtBit, tio_0x21, 27, nullptr},
    {"Соленоид SCV", nullptr, 0, 0, 0, vtBit, tio_0x1E, 16, nullptr},
    {"Расход в час", nullptr, 0, 0, 0, vtReal, tio_None, 39, "л/ч"},
    {"Расход на 100 км", nullptr, 0, 0, 0, vtReal, tio_None, 40, "л/100 км"},
    {"Топливо t", nullptr, 0x0F, 0, 1, vtInt, tio_None, 41, "°C"},
    {"EGR t", nullptr, 0x12, 0, 1, vtInt, tio_None, 42, "мВ"},
    {"VHCL/S SE-A/T", nullptr, 0x00, 0, 1, vtInt, tio_None, 43, "км/ч"},
    {"VHCL/S SE-MTR", nullptr, 0x01, 0, 1, vtInt, tio_None, 44, "км/ч"},
    {"THRTL POS SEN", nullptr, 0x02, 0, 1, vtReal, tio_None, 45, "В"},
    {"FLUID TEMP SEN", nullptr, 0x03, 0, 1, vtReal, tio_None, 46, "В"},
    {"BATTERY VOLT", nullptr, 0x04, 0, 1, vtReal, tio_None, 47, "В"},
    {"ENGINE SPEED", nullptr, 0x06, 0, 1, vtInt, tio_None, 48, "об/мин"},
    {"Switch", nullptr, 0x08, 0, 1, vtInt, tio_None, 55, nullptr},
    {"OD-SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 56, nullptr},
    {"R-POS SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 57, nullptr},
    {"ASCD-CRUISE", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 58, nullptr},
    {"ASCD-OD CUT", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 59, nullptr},
    {"KICKDOWN SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 60, nullptr},
    {"POWERSHIFT SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 61, nullptr},
    {"CLOSED THL/SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 62, nullptr},
    {"W/O THRTL/P-SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x8, 63, nullptr},
    {"Соленоид", nullptr, 0x09, 0, 1, vtInt, tio_None, 64, nullptr},
    {"SHIFT S/V A", nullptr, 0, 0, 0, vtBit, tio_AT__0x9, 65, nullptr},
    {"SHIFT S/V B", nullptr, 0, 0, 0, vtBit, tio_AT__0x9, 66, nullptr},
    {"OVRRUN/C S/V", nullptr, 0, 0, 0, vtBit, tio_AT__0x9, 67, nullptr},
    {"HOLD SW", nullptr, 0, 0, 0, vtBit, tio_AT__0x9, 68, nullptr},
    {"POS", nullptr, 0x0A, 0, 1, vtInt, tio_None, 69, nullptr},
    {"1-POS SW", nullptr, 0, 0, 0, vtBit, tio_AT__0xA, 70, nullptr},
    {"2-POS SW", nullptr, 0, 0, 0, vtBit, tio_AT__0xA, 71, nullptr},
    {"D-POS SW", nullptr, 0, 0, 0, vtBit, tio_AT__0xA, 72, nullptr},
    {"N-POS SW", nullptr, 0, 0, 0, vtBit, tio_AT__0xA, 73, nullptr},
    {"GEAR", nullptr, 0x0C, 0, 1, vtInt, tio_None, 49, nullptr},
    {"SELECT LVR POS", nullptr, 0x0D, 0, 1, vtInt, tio_None, 50, nullptr},
    {"VEHICLE SPEED", nullptr, 0x0E, 0, 1, vtInt, tio_None, 51, "км/ч"},
    {"THROTTLE POSI %", nullptr, 0x0F, 0, 1, vtReal, tio_None, 52, "%"},
    {"LINE PRESS DUTY %", nullptr, 0x10, 0, 1, vtReal, tio_None, 53, "%"},
    {"TCC S/V DUTY %", nullptr, 0x11, 0, 1, vtReal, tio_None, 54, "%"},
};

// The root kind 0 is not listed, so Items holds 74 entries.
constexpr int ListedCount = KindCount - 1;

// The two ranges rely on the enum order: the automatic-transmission kinds run from tio_AT_S1S to
// tio_AT_TCS, and the engine kinds from tio_CAS_Pos to tio_Exhaust_Gas_Temp, with the bit and
// calculated kinds in between.
bool isAtKind(int kind) {
    return kind >= tio_AT_S1S && kind <= tio_AT_TCS;
}
bool isEngineKind(int kind) {
    return kind >= tio_CAS_Pos && kind <= tio_Exhaust_Gas_Temp;
}

// The group item of a group register of the current profile family, by register address.
TTypeIOPanel groupByRegister(uint8_t profile, uint8_t reg) {
    // The automatic-transmission registers overlap the engine ones (0x08 is the switch group here
    // but the coolant temperature in the engine family), so the profile must be checked before the
    // address.
    if (profile == ProfileAT) {
        switch (reg) {
        case 0x08:
            return tio_AT__0x8;
        case 0x09:
            return tio_AT__0x9;
        case 0x0A:
            return tio_AT__0xA;
        default:
            return tio_None;
        }
    }
    switch (reg) {
    case 0x13:
        return tio_0x13;
    case 0x1E:
        return tio_0x1E;
    case 0x1F:
        return tio_0x1F;
    case 0x21:
        return tio_0x21;
    default:
        return tio_None;
    }
}

} // namespace

// Out-of-range kinds give an empty string; kind 0 gives the root's caption.
QString GetCaption(int kind) {
    if (kind < 0 || kind >= KindCount) return QString();
    return QString::fromUtf8(kKinds[kind].caption);
}

QString UnitOf(int kind) {
    if (kind < 0 || kind >= KindCount || !kKinds[kind].unit) return QString();
    return QString::fromUtf8(kKinds[kind].unit);
}

// For example "3000" with tio_CAS_Pos gives "3000 об/мин"; "1" with tio_AT_GEA stays "1", since
// the gear has no unit.
QString WithUnit(const QString& text, int kind) {
    const QString unit = UnitOf(kind);
    return unit.isEmpty() ? text : text + QLatin1Char(' ') + unit;
}

// Falls back to the full caption when the table has no short one.
QString ShortCaption(int kind) {
    if (kind < 0 || kind >= KindCount) return QString();
    const KindInfo& k = kKinds[kind];
    return QString::fromUtf8(k.shortCaption ? k.shortCaption : k.caption);
}

// Turning logging on also selects the item, but only if it is supported; turning it off leaves the
// selection as it was.
void TECUItem::SetLogUsed(bool flag) {
    LogUsed = flag;
    if (flag) Selected = Supported;
}

void TECUItem::SetPlotted(bool flag) {
    Plotted = flag;
    if (flag) Selected = Supported;
}

// Each kind from 1 to 74 gets exactly one item, reachable both through Items[position] and
// m_byKind[kind]; Items owns it, and the by-kind array only points to it.
TECU::TECU() {
    Items.resize(ListedCount);
    for (int kind = 1; kind < KindCount; ++kind) {
        const KindInfo& k = kKinds[kind];
        auto item = std::make_unique<TECUItem>();
        item->Kind = TTypeIOPanel(kind);
        item->Register1 = k.reg1;
        item->Register2 = k.reg2;
        item->RegisterCount = k.regCount;
        item->ValueType = k.valueType;
        m_byKind[kind] = item.get();
        Items[k.position] = std::move(item);
    }
    // The root is owned apart from Items, so walks over Items never see it, but Item(tio_None) and
    // RootItem() still return it.
    m_root = std::make_unique<TECUItem>();
    m_root->Kind = tio_None;
    m_root->ValueType = kKinds[tio_None].valueType;
    m_byKind[tio_None] = m_root.get();
    // Clears support, selection and values; Profile keeps its default.
    ResetAll();
}

TECUItem* TECU::ItemAt(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return Items[index].get();
}

// Covers Items only, so the root's flags stay untouched.
void TECU::ResetAll() {
    for (auto& it : Items)
        it->Supported = false;
    ResetSelection();
    ClearValues();
}

void TECU::ResetSelection() {
    for (auto& it : Items) {
        it->Selected = false;
        it->LogUsed = false;
        it->Plotted = false;
        it->OnBoard = false;
    }
}

// Only the decoded values are reset; Raw1/Raw2, Decoded and ValueText keep what they held.
void TECU::ClearValues() {
    for (auto& it : Items) {
        it->RealValue = 0;
        it->IntValue = 0;
        it->BitValue = false;
    }
}

// Unlike Item(), kind 0 returns null here, so a search never yields the root.
TECUItem* TECU::FindByKind(TTypeIOPanel kind) const {
    if (kind <= tio_None || kind >= KindCount) return nullptr;
    return m_byKind[kind];
}

// Returns the first match in catalogue order among items of the current profile family. For
// example, register 0x00 gives the tachometer in an engine profile and "VHCL/S SE-A/T" in
// ProfileAT.
TECUItem* TECU::FindByRegister(uint8_t reg) const {
    for (const auto& it : Items) {
        if (it->RegisterCount > 0 && it->Register1 == reg && InProfile(it.get())) return it.get();
    }
    return nullptr;
}

bool TECU::InProfile(int index) const {
    return InProfile(ItemAt(index));
}

bool TECU::InProfile(const TECUItem* item) const {
    if (!item) return false;
    // ProfileDefault and ProfileKA24E both select the engine family; only ProfileAT selects the
    // transmission kinds.
    return Profile == ProfileAT ? isAtKind(item->Kind) : isEngineKind(item->Kind);
}

TECUItem* TECU::GroupOf(TTypeIOPanel kind) const {
    if (kind <= tio_None || kind >= KindCount || kKinds[kind].group == tio_None) return nullptr;
    return m_byKind[kKinds[kind].group];
}

// A bit item is active when its group item is selected and supported, whatever its own flags say;
// any other item is judged by its own flags.
bool TECU::IsActive(const TECUItem* item) const {
    if (!item) return false;
    const TECUItem* owner = GroupOf(item->Kind);
    if (!owner) owner = item;
    return owner->Selected && owner->Supported;
}

// For a bit kind the group's support decides; a kind out of range is unsupported.
bool TECU::IsSupported(TTypeIOPanel kind) const {
    if (const TECUItem* group = GroupOf(kind)) return group->Supported;
    const TECUItem* item = FindByKind(kind);
    return item && item->Supported;
}

namespace {
// Applies set to every bit item of the group that item's Register1 names in the current profile
// family. The group is recognised by the register alone.
template <typename Fn> void forGroupBits(const TECU& ecu, const TECUItem* item, Fn set) {
    // Bit items have RegisterCount 0, so calling this on a bit item changes nothing; only group
    // items reach the walk.
    if (item->RegisterCount == 0) return;
    // The group is found from Register1 read against the current Profile, not from the item's
    // kind.
    const TTypeIOPanel group = groupByRegister(ecu.Profile, item->Register1);
    if (group == tio_None) return;
    // The walk covers the whole table, because a group's bits need not sit next to each other in
    // it (tio_0x1E_2 comes after the 0x21 group).
    for (int kind = 1; kind < KindCount; ++kind) {
        if (kKinds[kind].group == group) set(ecu.Item(TTypeIOPanel(kind)));
    }
}
} // namespace

void TECU::SetSelected(TECUItem* item, bool flag) {
    if (!item) return;
    // An unsupported item cannot be selected: asking for true gives false, and its bits get the
    // same value, so selecting group 0x13 while it is unsupported clears all five of its bits.
    const bool effective = flag && item->Supported;
    item->Selected = effective;
    forGroupBits(*this, item, [effective](TECUItem* bit) { bit->Selected = effective; });
}

// Support is copied to every bit of the group unchanged, whether it is set or cleared.
void TECU::SetSupported(TECUItem* item, bool flag) {
    if (!item) return;
    item->Supported = flag;
    forGroupBits(*this, item, [flag](TECUItem* bit) { bit->Supported = flag; });
}

// Changing the profile drops all support, selection and values, so support must be set again for
// the new family.
void TECU::SetProfile(uint8_t profile) {
    ResetAll();
    Profile = profile;
}
