/*
 * Reads and writes the scheme section of the application's XML settings: the panel list, the chart
 * settings and the options. Panels are numbered entries under scheme\panels\<index>, read from 0
 * until the first one without a non-negative type or until kMaxSchemePanels is reached, with
 * coordinates clamped on reading. Chart and option fields record whether their key existed, and
 * writeSchemeChart writes height, visible and perchannel only when that flag is set, so a key that
 * was absent stays absent.
 */
#include "storage/schemefile.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kamet {

namespace {

// Keys of panel entries, built in one string kept for the whole read or write: a board of a
// thousand panels asks for six thousand of them.
class PanelKeys {
  public:
    // Rebuilds the one held string in place and returns a reference to it, so the result is valid
    // only until the next call. Index 3 with field "left" gives scheme\panels\3\left. to_chars
    // writes no terminator, hence the explicit length.
    const QString& operator()(int index, const char* field) {
        m_key.resize(0);
        m_key.append(QLatin1StringView("scheme\\panels\\"));
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
        m_key.append(QLatin1StringView(digits, end - digits));
        m_key.append(QLatin1Char('\\'));
        m_key.append(QLatin1StringView(field));
        return m_key;
    }

  private:
    QString m_key;
};

// k runs from 1 to 5; k = 1 gives scheme\chart\channel1\type. The five strings are built once, on
// the first call.
const QString& channelKey(int k) {
    static const std::array<QString, 5> keys = [] {
        std::array<QString, 5> out;
        for (int i = 0; i < 5; ++i)
            out[size_t(i)] = QStringLiteral("scheme\\chart\\channel%1\\type").arg(i + 1);
        return out;
    }();
    return keys[size_t(k - 1)];
}

// -1, the value read for a missing key, passes through unchanged. Anything else is held to
// 0..kMaxSchemeExtent, so -5 becomes 0.
int clampExtent(int v) {
    return v == -1 ? -1 : std::clamp(v, 0, kMaxSchemeExtent);
}

} // namespace

std::vector<SchemePanel> readSchemePanels(const XmlAppStorage& xml) {
    std::vector<SchemePanel> out;
    PanelKeys panelKey;
    for (int i = 0; i < kMaxSchemePanels; ++i) {
        SchemePanel p;
        p.type = xml.readInteger(panelKey(i, "type"), -1);
        // A missing or negative type ends the list, so a gap in the numbering drops every later
        // panel.
        if (p.type < 0) break;
        p.typeview = xml.readInteger(panelKey(i, "typeview"), 0);
        p.left = clampExtent(xml.readInteger(panelKey(i, "left"), -1));
        p.top = clampExtent(xml.readInteger(panelKey(i, "top"), -1));
        p.width = clampExtent(xml.readInteger(panelKey(i, "width"), -1));
        p.height = clampExtent(xml.readInteger(panelKey(i, "height"), -1));
        out.push_back(p);
    }
    return out;
}

void writeSchemePanels(XmlAppStorage& xml, const std::vector<SchemePanel>& panels) {
    xml.deleteSubtree(QStringLiteral("scheme\\scheme\\panels"));
    // The old entries go; the element itself keeps its place so that saving an unchanged
    // board gives the same bytes again.
    if (panels.empty())
        xml.deleteSubtree(QStringLiteral("scheme\\panels"));
    else
        xml.clearSubtree(QStringLiteral("scheme\\panels"));
    PanelKeys panelKey;
    for (int i = 0; i < int(panels.size()); ++i) {
        const SchemePanel& p = panels[size_t(i)];
        xml.writeInteger(panelKey(i, "type"), p.type);
        xml.writeInteger(panelKey(i, "typeview"), p.typeview);
        xml.writeInteger(panelKey(i, "left"), p.left);
        xml.writeInteger(panelKey(i, "top"), p.top);
        xml.writeInteger(panelKey(i, "width"), p.width);
        xml.writeInteger(panelKey(i, "height"), p.height);
    }
}

SchemeChart readSchemeChart(const XmlAppStorage& xml) {
    SchemeChart c;
    for (int k = 1; k <= 5; ++k)
        c.channelType[size_t(k - 1)] = xml.readInteger(channelKey(k), 0);
    const QString h = QStringLiteral("scheme\\chart\\height");
    const QString v = QStringLiteral("scheme\\chart\\visible");
    c.hasHeight = xml.exists(h);
    // Height is clamped like a panel extent but without the -1 exception, and a missing key reads
    // as 0.
    c.height = std::clamp(xml.readInteger(h, 0), 0, kMaxSchemeExtent);
    c.hasVisible = xml.exists(v);
    c.visible = xml.readBoolean(v, false);
    const QString pc = QStringLiteral("scheme\\chart\\perchannel");
    c.hasPerChannel = xml.exists(pc);
    // When the key is absent, perchannel reads as true.
    c.perChannel = xml.readBoolean(pc, true);
    return c;
}

void writeSchemeChart(XmlAppStorage& xml, const SchemeChart& chart) {
    for (int k = 1; k <= 5; ++k)
        xml.writeInteger(channelKey(k), chart.channelType[size_t(k - 1)]);
    if (chart.hasHeight) xml.writeInteger(QStringLiteral("scheme\\chart\\height"), chart.height);
    if (chart.hasVisible) xml.writeBoolean(QStringLiteral("scheme\\chart\\visible"), chart.visible);
    if (chart.hasPerChannel)
        xml.writeBoolean(QStringLiteral("scheme\\chart\\perchannel"), chart.perChannel);
}

SchemeOptions readSchemeOptions(const XmlAppStorage& xml) {
    SchemeOptions o;
    const QString name = QStringLiteral("scheme\\options\\name");
    o.hasName = xml.exists(name);
    o.name = xml.readString(name);
    o.readOnly = xml.readBoolean(QStringLiteral("scheme\\options\\readonly"), false);
    return o;
}

} // namespace kamet
