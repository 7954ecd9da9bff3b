/*
 * Turns the text forms of simulator settings into values: hex bytes, byte lists, command tables,
 * profiles and fault codes with counts. Each parser returns nullopt as soon as any part of the
 * text fails, never a partial result, and profileName gives back the first name parseProfile
 * accepts for each profile.
 */
#include "simoptions.h"

#include <QRegularExpression>
#include <QStringList>

namespace simoptions {

namespace {

// One hex byte with an optional 0x or 0X prefix: " 0x1f " gives 0x1F, "100" is refused as above
// 0xFF, and a bare "0x" is refused once its prefix is gone.
std::optional<uint8_t> parseByte(QString s) {
    s = s.trimmed();
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) s = s.mid(2);
    bool ok = false;
    const uint v = s.toUInt(&ok, 16);
    if (!ok || v > 0xFF || s.isEmpty()) return std::nullopt;
    return uint8_t(v);
}

// Runs of separators count as one, and leading or trailing ones give no empty token, so "5A,, 08"
// yields two tokens and empty text yields none.
QStringList tokens(const QString& text, const QString& separators) {
    return text.split(QRegularExpression(QStringLiteral("[%1]+").arg(separators)),
                      Qt::SkipEmptyParts);
}

} // namespace

std::optional<std::vector<uint8_t>> parseByteList(const QString& text) {
    std::vector<uint8_t> bytes;
    for (const QString& t : tokens(text, QStringLiteral(", :;"))) {
        auto b = parseByte(t);
        if (!b) return std::nullopt;
        bytes.push_back(*b);
    }
    return bytes;
}

std::optional<std::array<uint8_t, 32>> parseCommandTable(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("default")) return SimConfig::defaultCommandTable();
    if (t == QLatin1String("alt")) return SimConfig::altCommandTable();
    if (t == QLatin1String("wrong")) return SimConfig::wrongCommandTable();
    auto bytes = parseByteList(text);
    // Names are matched after trimming and lowering; a list must hold 1 to 32 bytes, and "5A 0A"
    // fills the first two entries and leaves the other 30 at zero.
    if (!bytes || bytes->empty() || bytes->size() > 32) return std::nullopt;
    std::array<uint8_t, 32> table{};
    std::copy(bytes->begin(), bytes->end(), table.begin());
    return table;
}

std::optional<SimProfile> parseProfile(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("default") || t == QLatin1String("0") || t == QLatin1String("engine"))
        return SimProfile::Default;
    if (t == QLatin1String("ka24e") || t == QLatin1String("1")) return SimProfile::KA24E;
    if (t == QLatin1String("at") || t == QLatin1String("a/t") || t == QLatin1String("2"))
        return SimProfile::AT;
    return std::nullopt;
}

std::optional<std::vector<SimFaultCode>> parseFaultCodes(const QString& text) {
    std::vector<SimFaultCode> codes;
    if (text.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return codes;
    // Items split on comma, space or semicolon, then each on its colon: the code is hex and the
    // count decimal, so "13:3" is code 0x13 seen 3 times, "13" has a count of 1, and "13:3:4"
    // fails.
    for (const QString& item : tokens(text, QStringLiteral(", ;"))) {
        const QStringList parts = item.split(QLatin1Char(':'));
        if (parts.size() > 2) return std::nullopt;
        auto code = parseByte(parts[0]);
        if (!code) return std::nullopt;
        uint count = 1;
        if (parts.size() == 2) {
            bool ok = false;
            count = parts[1].trimmed().toUInt(&ok, 10);
            if (!ok || count > 255) return std::nullopt;
        }
        codes.push_back(SimFaultCode{*code, uint8_t(count)});
    }
    return codes;
}

QString profileName(SimProfile profile) {
    switch (profile) {
    case SimProfile::Default:
        return QStringLiteral("default");
    case SimProfile::KA24E:
        return QStringLiteral("ka24e");
    case SimProfile::AT:
        return QStringLiteral("at");
    }
    return {};
}

} // namespace simoptions
