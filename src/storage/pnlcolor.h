#pragma once
// The board's colour theme: 19 colours kept per numbered theme in colors.ini (code page 1251
// ini text) together with the number of the current theme.
//
// Colours are 32-bit values 0x00BBGGRR (red in the low byte), stored in the file as signed
// decimal integers. Values with the high byte 0xFF name a system colour and are resolved to a
// fixed classic palette by ShadeColor/ResolveColor.

#include "storage/inistorage.h"

#include <QString>
#include <array>
#include <cstdint>

class TPnlColor {
  public:
    static constexpr int kThemeCount = 8;
    // Names of themes 0..7 as the user sees them, in menu order.
    static const std::array<QString, kThemeCount>& ThemeNames();
    static QString ThemeName(int n); // empty for numbers outside 0..7

    // Colours, in the order in which Save writes them.
    uint32_t BackGround = 15793151;
    uint32_t PanelBackGround = 15793151;
    uint32_t PanelBorder = 12632256;
    uint32_t Pointer = 9527808;
    uint32_t PointerMax = 255;
    uint32_t PointerMin = 8421376;
    uint32_t Line = 4605510;
    uint32_t Label = 0;
    uint32_t LabelHead = 6913411;
    uint32_t Head = 14477291; // BackGround darkened by 20
    uint32_t cgrBackGround = 0;
    uint32_t cgrGrid = 38144;
    uint32_t cgrScale = 16777215;
    uint32_t cgrLabel = 16777215;
    uint32_t cgrLine1 = 255;
    uint32_t cgrLine2 = 65535;
    uint32_t cgrLine3 = 16776960;
    uint32_t cgrLine4 = 16777215;
    uint32_t cgrLine5 = 16711935;

    // Number of the current theme; -1 until Open.
    int Theme = -1;

    static constexpr int kColourCount = 19;
    // Key names in colors.ini, in field order.
    static const std::array<const char*, kColourCount>& Keys();
    // The default colours, in field order.
    static const std::array<uint32_t, kColourCount>& Defaults();
    std::array<uint32_t, kColourCount> Colours() const;
    void SetColours(const std::array<uint32_t, kColourCount>& c);
    // Field by index 0..18 (as Keys()); nullptr outside.
    uint32_t* Field(int index);

    // Remembers the folder (a trailing separator is added when missing), reads
    // folder + "colors.ini" and loads the current theme. A missing or unreadable file leaves
    // the default colours and theme 1; Save then creates the file.
    void Open(const QString& folder);
    bool IsOpen() const { return m_open; }
    QString Folder() const { return m_folder; }
    QString FileName() const { return m_ini.fileName(); }
    // Why the file was not read whole at Open (Russian); empty when it was or did not exist.
    QString LoadProblem() const { return m_ini.loadError(); }
    // Why the last save failed (Russian); empty after a success.
    QString LastError() const { return m_ini.lastError(); }

    // n < 0: the theme named in [System] Theme (default 1); otherwise theme n. The colours are
    // read from [theme<n>], each missing or unreadable key giving its default. Without an open
    // file the colours stay as they are (only Theme changes).
    void Load(int n);
    // [System] Theme := Theme, written to the file. False when the file could not be written.
    bool SaveThemeNumber();
    // SaveThemeNumber, then the 19 colours into [theme<Theme>].
    bool Save();
    // Theme := n (as Load does) but the colours on screen stay.
    void SwitchKeepingColours(int n);

    // Each of red, green and blue minus delta, clamped to 0..255; a negative delta lightens.
    static uint32_t ShadeColor(uint32_t colour, int delta);
    // A system colour (high byte 0xFF) into its RGB value; others keep their low 24 bits.
    static uint32_t ResolveColor(uint32_t colour);
    static uint32_t Rgb(int r, int g, int b) {
        return uint32_t(r & 0xFF) | (uint32_t(g & 0xFF) << 8) | (uint32_t(b & 0xFF) << 16);
    }

  private:
    bool writeFile();

    kamet::IniStorage m_ini;
    QString m_folder;
    bool m_open = false;
};
