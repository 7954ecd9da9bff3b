/*
 * Builds the monitor's remembered settings from an IniStorage and writes them back. loadSettings
 * starts from the defaults that defaultsFor gives, then readAtStartup overwrites each value whose
 * key exists. Shutdown writes go through writeAtShutdown, and the font, scheme, tracking,
 * fit-board and placement values each have their own writer. The settings rows reach their text
 * fields through rowText and setRowText, which both match a row name against the rows:: constants.
 * Window placement rectangles are stored as "left,top,right,bottom" text, turned into text by
 * rectText and read back by parseRect.
 */
#include "storage/settings.h"

#include "storage/folders.h"

namespace kamet {

namespace {

// The third and fourth numbers are left + width and top + height, so QRect(10, 20, 300, 200)
// becomes "10,20,310,220". parseRect reads that text back into the same rectangle.
QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(r.left())
        .arg(r.top())
        .arg(r.left() + r.width())
        .arg(r.top() + r.height());
}

// Coordinates and sizes beyond any screen are damage, not a placement; refusing them also keeps
// the arithmetic here and in rectText far from overflow.
bool parseRect(const QString& text, QRect* r) {
    // 1 << 20 is 1048576. With every number within ±kLimit, the differences below and the sums in
    // rectText stay far inside int.
    constexpr qint64 kLimit = 1 << 20;
    const QStringList parts = text.split(QLatin1Char(','));
    // A wrong part count or any bad number returns before *r is touched, so the caller's rectangle
    // keeps its previous value.
    if (parts.size() != 4) return false;
    qint64 v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts.at(i).trimmed().toLongLong(&ok);
        if (!ok || v[i] < -kLimit || v[i] > kLimit) return false;
    }
    // The width and height come from right minus left and bottom minus top: "10,20,310,220" gives
    // 300 by 200. A zero size passes this check, and only a negative one is refused.
    const qint64 w = v[2] - v[0], h = v[3] - v[1];
    if (w < 0 || h < 0) return false;
    *r = QRect(QPoint(int(v[0]), int(v[1])), QSize(int(w), int(h)));
    return true;
}

} // namespace

KametSettings KametSettings::defaultsFor(const QString& programDir, bool firstRun) {
    KametSettings s;
    // The log folder comes from the program folder, because it has no fixed default in the struct.
    s.logDir = WorkingFolders::forProgramDir(programDir).defaultLogDir();
    if (firstRun) {
        s.port = QStringLiteral("DEMO");
        s.portAutoStart = kTrue;
    }
    return s;
}

QString correctLogInterval(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // A valid value is returned as given, surrounding blanks included: "50" and "abc" give "1000",
    // while "100" stays.
    if (!ok || v < 100) return QStringLiteral("1000");
    return text;
}

int injectorCapacityFrom(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // "0", "-5" and "" give 1000, and " 440 " gives 440 because the text is trimmed before the
    // conversion.
    return ok && v >= 1 ? v : 1000;
}

// Every read passes the current field as the fallback, so a missing key keeps the default set by
// defaultsFor.
void KametSettings::readAtStartup(const IniStorage& ini) {
    fontName = ini.readString(QStringLiteral("View\\FontName"), fontName);
    fontSize = ini.readInteger(QStringLiteral("View\\FontSize"), fontSize);
    fontCharSet = ini.readInteger(QStringLiteral("View\\FontCharS"), fontCharSet);
    lineWidth = ini.readString(QStringLiteral("View\\LineWidth"), lineWidth);
    tracking = ini.readBool(QStringLiteral("View\\Tracking"), tracking);
    fitBoard = ini.readBool(QStringLiteral("View\\FitBoard"), fitBoard);
    schemeFileName = ini.readString(QStringLiteral("Scheme\\FileName"), schemeFileName);
    logDir = ini.readString(QStringLiteral("Log\\Dir"), logDir);
    logFile = ini.readString(QStringLiteral("Log\\Name"), logFile);
    logHistory = ini.readStringList(QStringLiteral("LogList"));

    // Placement counts only when NormPos is present, parses, and has a positive width and height.
    // Otherwise it stays invalid, and writePlacement will then skip it.
    placement.valid = ini.contains(QStringLiteral("MainForm\\NormPos"));
    if (placement.valid) {
        placement.showCmd = ini.readInteger(QStringLiteral("MainForm\\ShowCmd"), 1);
        placement.flags = ini.readInteger(QStringLiteral("MainForm\\Flags"), 0);
        placement.pixelsPerInch = ini.readInteger(QStringLiteral("MainForm\\PixelsPerInch"), 96);
        // The result is ignored: a damaged MinMaxPos leaves the default {-1, -1, 0, 0}, or the
        // value from before, and does not void the placement.
        parseRect(ini.readString(QStringLiteral("MainForm\\MinMaxPos")), &placement.minMaxPos);
        placement.valid =
            parseRect(ini.readString(QStringLiteral("MainForm\\NormPos")), &placement.normPos) &&
            placement.normPos.width() > 0 && placement.normPos.height() > 0;
    }

    lookStyleColor = ini.readInteger(QStringLiteral("Look\\StyleColor"), lookStyleColor);
    ecuType = ini.readString(QStringLiteral("ECU\\type"), ecuType);
    ecuKSumm = ini.readString(QStringLiteral("ECU\\k_summ"), ecuKSumm);
    logEnabled = ini.readString(QStringLiteral("Log\\Enabled"), logEnabled);
    logInterval = ini.readString(QStringLiteral("Log\\Interval"), logInterval);
    separatorCol = ini.readString(QStringLiteral("Log\\SeparatorCol"), separatorCol);
    separatorDecimal = ini.readString(QStringLiteral("Log\\SeparatorDecimal"), separatorDecimal);
    maxMinEnabled = ini.readString(QStringLiteral("Board\\MaxMinEnabled"), maxMinEnabled);
    maxMinInterval = ini.readString(QStringLiteral("Board\\MaxMinInterval"), maxMinInterval);
    portAutoStart = ini.readString(QStringLiteral("COM\\AutoStart"), portAutoStart);
    port = ini.readString(QStringLiteral("COM\\Port"), port);

    // This runs last, so the interval ends valid whether it came from the file or from the
    // default.
    logInterval = correctLogInterval(logInterval);
}

// The font, scheme, tracking, fit-board and placement keys are not written here, so they need
// their own write calls.
void KametSettings::writeAtShutdown(IniStorage& ini) const {
    ini.writeInteger(QStringLiteral("Look\\StyleColor"), lookStyleColor);
    ini.writeString(QStringLiteral("View\\LineWidth"), lineWidth);
    ini.writeString(QStringLiteral("Log\\Enabled"), logEnabled);
    ini.writeString(QStringLiteral("Log\\Interval"), logInterval);
    ini.writeString(QStringLiteral("Log\\Dir"), logDir);
    ini.writeString(QStringLiteral("Log\\Name"), logFile);
    ini.writeString(QStringLiteral("Log\\SeparatorCol"), separatorCol);
    ini.writeString(QStringLiteral("Log\\SeparatorDecimal"), separatorDecimal);
    ini.writeStringList(QStringLiteral("LogList"), logHistory);
    ini.writeString(QStringLiteral("Board\\MaxMinEnabled"), maxMinEnabled);
    ini.writeString(QStringLiteral("Board\\MaxMinInterval"), maxMinInterval);
    ini.writeString(QStringLiteral("COM\\AutoStart"), portAutoStart);
    ini.writeString(QStringLiteral("COM\\Port"), port);
    ini.writeString(QStringLiteral("ECU\\type"), ecuType);
    ini.writeString(QStringLiteral("ECU\\k_summ"), ecuKSumm);
}

void KametSettings::writeFont(IniStorage& ini) const {
    ini.writeString(QStringLiteral("View\\FontName"), fontName);
    ini.writeInteger(QStringLiteral("View\\FontSize"), fontSize);
    // Only the low byte of the character set is stored: 0x1CC would be written as 204.
    ini.writeInteger(QStringLiteral("View\\FontCharS"), fontCharSet & 0xFF);
}

void KametSettings::writeScheme(IniStorage& ini) const {
    ini.writeString(QStringLiteral("Scheme\\FileName"), schemeFileName);
}

void KametSettings::writeTracking(IniStorage& ini) const {
    ini.writeBool(QStringLiteral("View\\Tracking"), tracking);
}

void KametSettings::writeFitBoard(IniStorage& ini) const {
    ini.writeBool(QStringLiteral("View\\FitBoard"), fitBoard);
}

void KametSettings::writePlacement(IniStorage& ini) const {
    // An invalid placement writes nothing, so any placement keys already in the file stay as they
    // are.
    if (!placement.valid) return;
    ini.writeInteger(QStringLiteral("MainForm\\ShowCmd"), placement.showCmd);
    ini.writeInteger(QStringLiteral("MainForm\\Flags"), placement.flags);
    ini.writeInteger(QStringLiteral("MainForm\\PixelsPerInch"), placement.pixelsPerInch);
    ini.writeString(QStringLiteral("MainForm\\MinMaxPos"), rectText(placement.minMaxPos));
    ini.writeString(QStringLiteral("MainForm\\NormPos"), rectText(placement.normPos));
}

// Names compare exactly, letter case included. Settings without a row, such as the font, give
// empty text.
QString KametSettings::rowText(const QString& n) const {
    if (n == QLatin1String(rows::Port)) return port;
    if (n == QLatin1String(rows::PortAutostart)) return portAutoStart;
    if (n == QLatin1String(rows::EcuType)) return ecuType;
    if (n == QLatin1String(rows::EcuKSumm)) return ecuKSumm;
    if (n == QLatin1String(rows::LogEnabled)) return logEnabled;
    if (n == QLatin1String(rows::LogInterval)) return logInterval;
    if (n == QLatin1String(rows::LogDir)) return logDir;
    if (n == QLatin1String(rows::LogFile)) return logFile;
    if (n == QLatin1String(rows::SeparatorCol)) return separatorCol;
    if (n == QLatin1String(rows::SeparatorDecimal)) return separatorDecimal;
    if (n == QLatin1String(rows::MaxMinEnabled)) return maxMinEnabled;
    if (n == QLatin1String(rows::MaxMinInterval)) return maxMinInterval;
    if (n == QLatin1String(rows::LineWidth)) return lineWidth;
    return {};
}

// An unknown name is ignored. Text set here is not checked, so an interval below 100 stays until
// the next readAtStartup corrects it.
void KametSettings::setRowText(const QString& n, const QString& t) {
    if (n == QLatin1String(rows::Port))
        port = t;
    else if (n == QLatin1String(rows::PortAutostart))
        portAutoStart = t;
    else if (n == QLatin1String(rows::EcuType))
        ecuType = t;
    else if (n == QLatin1String(rows::EcuKSumm))
        ecuKSumm = t;
    else if (n == QLatin1String(rows::LogEnabled))
        logEnabled = t;
    else if (n == QLatin1String(rows::LogInterval))
        logInterval = t;
    else if (n == QLatin1String(rows::LogDir))
        logDir = t;
    else if (n == QLatin1String(rows::LogFile))
        logFile = t;
    else if (n == QLatin1String(rows::SeparatorCol))
        separatorCol = t;
    else if (n == QLatin1String(rows::SeparatorDecimal))
        separatorDecimal = t;
    else if (n == QLatin1String(rows::MaxMinEnabled))
        maxMinEnabled = t;
    else if (n == QLatin1String(rows::MaxMinInterval))
        maxMinInterval = t;
    else if (n == QLatin1String(rows::LineWidth))
        lineWidth = t;
}

// A false result from load is taken as a first run and selects the first-run defaults. Reading
// still follows, so the defaults fill only the keys the ini lacks.
KametSettings loadSettings(IniStorage& ini, const QString& iniFile, const QString& programDir) {
    const bool existed = ini.load(iniFile);
    KametSettings s = KametSettings::defaultsFor(programDir, !existed);
    s.readAtStartup(ini);
    return s;
}

} // namespace kamet
