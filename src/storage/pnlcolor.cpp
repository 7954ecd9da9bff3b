/*
 * Keeps the board's 19 colours as fields, reaches them by index through Field, and pairs each
 * index with a key name from Keys and a default from Defaults, so load and save are plain loops
 * over [theme<n>] sections of colors.ini. Open must come first: until then Load changes only
 * Theme, and SaveThemeNumber and Save return false. All file reads and writes go through one
 * IniStorage held for the object's lifetime. ResolveColor and ShadeColor turn stored values into
 * plain RGB.
 */
#include "storage/pnlcolor.h"

#include <QDir>
#include <algorithm>

namespace {

const QString kSystemTheme = QStringLiteral("System\\Theme");

QString themeSection(int n) {
    return QStringLiteral("theme%1").arg(n);
}

} // namespace

// The array is built once, on first call, and is indexed by theme number.
const std::array<QString, TPnlColor::kThemeCount>& TPnlColor::ThemeNames() {
    static const std::array<QString, kThemeCount> names = {
        QStringLiteral("Пользователя"), QStringLiteral("Стандарт"), QStringLiteral("Серый"),
        QStringLiteral("Белый"),        QStringLiteral("Черный"),   QStringLiteral("Зеленый"),
        QStringLiteral("Коричневый"),   QStringLiteral("Ночь")};
    return names;
}

QString TPnlColor::ThemeName(int n) {
    return n >= 0 && n < kThemeCount ? ThemeNames()[size_t(n)] : QString();
}

const std::array<const char*, TPnlColor::kColourCount>& TPnlColor::Keys() {
    static const std::array<const char*, kColourCount> keys = {
        "BackGround", "PanelBackGround", "PanelBorder", "Pointer",  "PointerMax",    "PointerMin",
        "Line",       "Label",           "LabelHead",   "Head",     "cgrBackGround", "cgrGrid",
        "cgrScale",   "cgrLabel",        "cgrLine1",    "cgrLine2", "cgrLine3",      "cgrLine4",
        "cgrLine5"};
    return keys;
}

const std::array<uint32_t, TPnlColor::kColourCount>& TPnlColor::Defaults() {
    // Built from a default-constructed object, so the field initializers in the header are the
    // only place the defaults are written.
    static const std::array<uint32_t, kColourCount> defaults = TPnlColor().Colours();
    return defaults;
}

// The pointer table is rebuilt on each call and points into this object; its order must match Keys
// and Colours, or a colour would be read or saved under another key.
uint32_t* TPnlColor::Field(int index) {
    uint32_t* fields[kColourCount] = {
        &BackGround, &PanelBackGround, &PanelBorder, &Pointer,  &PointerMax,    &PointerMin,
        &Line,       &Label,           &LabelHead,   &Head,     &cgrBackGround, &cgrGrid,
        &cgrScale,   &cgrLabel,        &cgrLine1,    &cgrLine2, &cgrLine3,      &cgrLine4,
        &cgrLine5};
    return index >= 0 && index < kColourCount ? fields[index] : nullptr;
}

std::array<uint32_t, TPnlColor::kColourCount> TPnlColor::Colours() const {
    return {BackGround, PanelBackGround, PanelBorder, Pointer,  PointerMax,    PointerMin,
            Line,       Label,           LabelHead,   Head,     cgrBackGround, cgrGrid,
            cgrScale,   cgrLabel,        cgrLine1,    cgrLine2, cgrLine3,      cgrLine4,
            cgrLine5};
}

void TPnlColor::SetColours(const std::array<uint32_t, kColourCount>& c) {
    for (int i = 0; i < kColourCount; ++i)
        *Field(i) = c[size_t(i)];
}

void TPnlColor::Open(const QString& folder) {
    m_folder = folder;
    // An empty folder stays empty, so the file name becomes "colors.ini" relative to the working
    // directory.
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')) &&
        !m_folder.endsWith(QLatin1Char('\\')))
        m_folder += QLatin1Char('/');
    // A missing file is an empty one: every theme reads its defaults and Save creates it.
    m_ini.load(m_folder + QStringLiteral("colors.ini"));
    // Set even when the load failed, so that Save can still create the file.
    m_open = true;
    Load(-1);
}

void TPnlColor::Load(int n) {
    if (n < 0) {
        Theme = m_open ? m_ini.readInteger(kSystemTheme, 1) : 1;
        if (Theme < 0) Theme = 1; // a negative number names no theme
    } else {
        Theme = n;
    }
    if (!m_open) return;
    // For theme 3 the prefix is "theme3\", so the key read is e.g. "theme3\BackGround".
    const QString section = themeSection(Theme) + QLatin1Char('\\');
    const auto& keys = Keys();
    const auto& defs = Defaults();
    for (int i = 0; i < kColourCount; ++i)
        *Field(i) = uint32_t(
            m_ini.readInteger(section + QLatin1String(keys[size_t(i)]), int(defs[size_t(i)])));
}

bool TPnlColor::writeFile() {
    if (!m_open) return false;
    // The folder may not exist yet on a first save.
    QDir().mkpath(m_folder.isEmpty() ? QStringLiteral(".") : m_folder);
    // A file too large to read whole is the user's to look at: it is kept as .bak before the
    // user's own save replaces it. Something that is no regular file is never replaced.
    return m_ini.truncatedOnLoad() ? m_ini.saveKeepingOld() : m_ini.save();
}

bool TPnlColor::SaveThemeNumber() {
    if (!m_open) return false;
    // Only the number is written; colours changed in memory stay unsaved.
    m_ini.writeInteger(kSystemTheme, Theme);
    return writeFile();
}

bool TPnlColor::Save() {
    if (!m_open) return false;
    m_ini.writeInteger(kSystemTheme, Theme);
    const QString section = themeSection(Theme) + QLatin1Char('\\');
    const auto& keys = Keys();
    for (int i = 0; i < kColourCount; ++i)
        m_ini.writeInteger(section + QLatin1String(keys[size_t(i)]), int(*Field(i)));
    return writeFile();
}

void TPnlColor::SwitchKeepingColours(int n) {
    // The colours must be copied before Load overwrites the fields.
    const auto kept = Colours();
    Load(n);
    SetColours(kept);
}

uint32_t TPnlColor::ResolveColor(uint32_t colour) {
    // A colour that is not a system colour loses its high byte: 0x12345678 gives 0x345678.
    if ((colour & 0xFF000000u) != 0xFF000000u) return colour & 0x00FFFFFFu;
    // The classic palette of the windowing system's colour indices 0..30, as RGB.
    static const uint32_t system[] = {
        0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
        0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
        0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
        0xFFFFE1, 0xB5B5B5, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};
    const uint32_t index = colour & 0xFFu;
    // Indices 31 to 255 have no palette entry and give black.
    if (index >= std::size(system)) return 0;
    const uint32_t rgb = system[index];
    // Palette entries are 0xRRGGBB, so an entry 0x102030 comes back as 0x302010.
    return Rgb(int(rgb >> 16), int(rgb >> 8), int(rgb));
}

uint32_t TPnlColor::ShadeColor(uint32_t colour, int delta) {
    const uint32_t c = ResolveColor(colour);
    auto shade = [delta](uint32_t channel) {
        // The 64-bit subtraction cannot overflow for any int delta: channel 0xF0 with delta 20
        // gives 220, and with delta -30 it gives 270, clamped to 255.
        return std::clamp(int64_t(channel & 0xFF) - int64_t(delta), int64_t(0), int64_t(255));
    };
    // The resolved colour holds red in its low byte, so the shifts pick red, green and blue in
    // Rgb's order.
    return Rgb(int(shade(c)), int(shade(c >> 8)), int(shade(c >> 16)));
}
