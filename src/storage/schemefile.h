#pragma once
// The board's scheme file (*.ipa) without any widget: panel entries, chart settings and the
// options block, read and written through an XmlAppStorage with the root "scheme".

#include "storage/xmlstorage.h"

#include <QString>
#include <array>
#include <vector>

namespace kamet {

// One panel entry as stored. type is a parameter kind; an entry whose kind lies outside the
// catalogue is passed on as it is and the board decides what to show.
struct SchemePanel {
    int type = 0;
    int typeview = 0; // 0 analog / gauge, 1 digital read-out
    int left = -1;
    int top = -1;
    int width = -1; // -1 when missing (the panel's minimum applies); 0 means 150
    int height = -1;

    bool operator==(const SchemePanel&) const = default;
};

struct SchemeChart {
    std::array<int, 5> channelType{}; // parameter kind of channels 1 to 5, 0 for none
    int height = 0;
    bool hasHeight = false; // false: the file names no height, keep the chart's current one
    bool visible = false;
    bool hasVisible = false; // false: the file says nothing, keep the current visibility
    // Each line on its own scale; a file that does not say gets it, the readable chart. Written
    // only when hasPerChannel, so a board saved as it came keeps the file's bytes.
    bool perChannel = true;
    bool hasPerChannel = false;

    bool operator==(const SchemeChart&) const = default;
};

struct SchemeOptions {
    QString name; // empty when the file names no scheme (hasName false)
    bool hasName = false;
    bool readOnly = false;
};

// Text the scheme browser shows for a scheme without a name.
inline const QString kSchemeNoName = QStringLiteral("<не определено>");

// No board holds more panels than this; a file claiming more is cut there so that a hostile
// file cannot keep the reader busy.
inline constexpr int kMaxSchemePanels = 1000;

// No screen shows more than this many pixels across or down. Panel positions and sizes read from
// a file are kept within it (-1, "missing", stays -1; anything else below 0 becomes 0) before the
// board allocates anything for them: a hostile size cannot make it take gigabytes.
inline constexpr int kMaxSchemeExtent = 4096;

// Entries "0", "1", ... in order, stopping at the first index whose type is missing or
// negative (so entries 0, 1 and 3 give two panels). Missing typeview reads 0, missing
// positions and sizes -1; the others are clamped to 0..kMaxSchemeExtent.
std::vector<SchemePanel> readSchemePanels(const XmlAppStorage& xml);
// Drops the old panel entries (also those of a nested scheme element) and writes the given
// panels numbered from 0. Options, chart and unknown elements stay.
void writeSchemePanels(XmlAppStorage& xml, const std::vector<SchemePanel>& panels);

SchemeChart readSchemeChart(const XmlAppStorage& xml);
// Writes the five channel kinds, and height and visibility where the has-flags are set.
void writeSchemeChart(XmlAppStorage& xml, const SchemeChart& chart);

SchemeOptions readSchemeOptions(const XmlAppStorage& xml);

} // namespace kamet
