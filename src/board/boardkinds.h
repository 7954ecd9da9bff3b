#pragma once
// What each parameter kind looks like on the board: the form of its panel, the LED columns of the
// group registers, and the kind lists of the kind menu and the chart selectors.

#include "model/ecu.h"

#include <cstdint>
#include <vector>

namespace kamet::board {

enum class PanelForm : uint8_t {
    None,          // caption bar only
    Gauge,         // analog gauge (or digital read-out with min/max when the view asks for it)
    DigitalMinMax, // digital read-out with minimum and maximum, whatever the view
    Digital,       // digital read-out without minimum and maximum, whatever the view
    LedColumn,     // column of captioned LEDs of a group register
    SingleLed,     // one LED of a bit item
};

struct GaugeSpec {
    int style = -1;     // 1 or 2
    int majorTicks = 0; // 0: the gauge's own default
    double scaleMin = 0;
    double scaleMax = 100;
};

// Form of a kind; for gauges also the scale. Bit kinds (ValueType 2) come out as SingleLed.
PanelForm FormOf(TTypeIOPanel kind, GaugeSpec* gauge = nullptr);

// The bit kinds shown by the LED column of a group register kind, in column order; empty for
// every other kind.
const std::vector<TTypeIOPanel>& LedColumnOf(TTypeIOPanel kind);
bool IsGroupKind(TTypeIOPanel kind);

// Kinds of the kind menu and of the chart selectors, per profile.
std::vector<TTypeIOPanel> KindMenuKinds(uint8_t profile);
std::vector<TTypeIOPanel> ChartKinds(uint8_t profile);

// Retypeable kinds get the kind menu on their tool button, the others only "Удалить".
bool UsesKindMenu(int kind);

// Chart axis of a kind: 0 for "Y-Axis 1" (large values), 1 for "Y-Axis 2".
int ChartAxisOf(TTypeIOPanel kind);

// The first catalogue item of the current profile with that kind, or null.
TECUItem* ListedItem(const TECU& ecu, TTypeIOPanel kind);

} // namespace kamet::board
