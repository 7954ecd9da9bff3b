#pragma once
// What the monitor remembers between runs (system/kamet.ini) and the texts of the settings rows.
//
// The rows hold text, exactly as the file stores it; whoever needs a number converts the text
// itself and falls back on its own default. readAtStartup/writeAtShutdown keep the file's
// reading and writing order.

#include "storage/inistorage.h"

#include <QRect>
#include <QString>
#include <QStringList>

namespace kamet {

// Row names of the settings inspector.
namespace rows {
inline constexpr const char* Port = "dxi_port";
inline constexpr const char* PortAutostart = "dxi_port_autostart";
inline constexpr const char* EcuType = "dxi_ecu_type";
inline constexpr const char* EcuKSumm = "dxi_ecu_k_summ";
inline constexpr const char* LogEnabled = "dxi_log_enabled";
inline constexpr const char* LogInterval = "dxi_log_interval";
inline constexpr const char* LogDir = "dxi_log_dir";
inline constexpr const char* LogFile = "dxi_log_file";
inline constexpr const char* SeparatorCol = "dxInspectorSeparatorCol";
inline constexpr const char* SeparatorDecimal = "dxInspectorSeparatorDecimal";
inline constexpr const char* MaxMinEnabled = "dxi_maxmin_enabled";
inline constexpr const char* MaxMinInterval = "dxi_maxmin_interval";
inline constexpr const char* LineWidth = "dxi_line_width";
} // namespace rows

// Texts of the check rows and the ECU profile row.
inline const QString kTrue = QStringLiteral("True");
inline const QString kFalse = QStringLiteral("False");
inline const QString kEcuDefault = QStringLiteral("По умолчанию");
inline const QString kEcuKA24 = QStringLiteral("КА24Е");
inline const QString kEcuAT = QStringLiteral("A/T ECU");

// Where the main window was (storage path "MainForm\"): show state, placement in pixels.
struct FormPlacement {
    bool valid = false;
    int showCmd = 1; // 1 normal, 2 minimised, 3 maximised
    int flags = 0;
    int pixelsPerInch = 96;
    QRect minMaxPos{-1, -1, 0, 0};
    QRect normPos; // left, top, right, bottom in the file
};

struct KametSettings {
    // Row texts, with the values a new installation starts from.
    QString port = QStringLiteral("COM1");
    QString portAutoStart = kFalse;
    QString ecuType = kEcuDefault;
    QString ecuKSumm = QStringLiteral("1000");
    QString logEnabled = kFalse;
    QString logInterval = QStringLiteral("1000");
    QString logDir; // P + "log/", set by defaultsFor
    QString logFile = QStringLiteral("kamet_log.csv");
    QStringList logHistory;
    QString separatorCol = QStringLiteral(";");
    QString separatorDecimal = QStringLiteral(",");
    QString maxMinEnabled = kTrue;
    QString maxMinInterval = QStringLiteral("15");
    QString lineWidth = QStringLiteral("1");

    // Values that belong to other windows.
    QString fontName = QStringLiteral("MS Sans Serif");
    int fontSize = 8;
    int fontCharSet = 1; // DEFAULT_CHARSET
    bool tracking = true;
    bool fitBoard = false; // the board drawn fitted to the window while monitoring
    QString schemeFileName = QStringLiteral("scheme800x600.ipa");
    int lookStyleColor = 0;
    FormPlacement placement;

    // Defaults for program folder P. On a machine without kamet.ini (firstRun) the monitor
    // starts on the simulated adapter and connects at once, so a new user sees it working.
    static KametSettings defaultsFor(const QString& programDir, bool firstRun);

    // Start-up reading, in the file's order; missing keys keep the current values.
    // Ends with the update interval correction.
    void readAtStartup(const IniStorage& ini);
    // Shut-down writing, in the file's order (the font keys, Scheme\FileName, View\Tracking and
    // View\FitBoard are written by writeFont / writeScheme / writeTracking / writeFitBoard when
    // they change).
    void writeAtShutdown(IniStorage& ini) const;
    void writeFont(IniStorage& ini) const;
    void writeScheme(IniStorage& ini) const;
    void writeTracking(IniStorage& ini) const;
    void writeFitBoard(IniStorage& ini) const;
    void writePlacement(IniStorage& ini) const;

    // The row text for a row name (rows:: constants); empty for an unknown name.
    QString rowText(const QString& rowName) const;
    void setRowText(const QString& rowName, const QString& text);
};

// An update interval that is not an integer or is below 100 becomes "1000"; 100 stays.
QString correctLogInterval(const QString& text);
// The injectors' total capacity (cc) from the row text; not a whole number of at least 1: 1000.
int injectorCapacityFrom(const QString& text);

// Reads the whole settings of P: kamet.ini when it exists, else the first-run defaults.
// ini is loaded from folders' kamet.ini and kept by the caller for the shut-down writing.
KametSettings loadSettings(IniStorage& ini, const QString& iniFile, const QString& programDir);

} // namespace kamet
