// Colour themes: colors.ini reading and writing, theme switching, the shade arithmetic, and the
// themes supplied with the program.

#include "storage/inistorage.h"
#include "storage/pnlcolor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <climits>
#include <cmath>

using kamet::IniStorage;

namespace {

// Returns an empty array when the file can't be opened, so a before/after comparison of a missing
// file compares two empty arrays.
QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY in a void helper returns only from the helper: a failed open is recorded as a failure,
// but the calling test goes on with the file unwritten.
void writeAll(const QString& f, const QByteArray& b) {
    QFile file(f);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(b);
}

// Relative luminance and contrast ratio as the web accessibility guidelines define them.
double luminance(uint32_t c) {
    // Turns one 8-bit channel into linear light. For example 255 gives s = 1.0 and then 1.0, and 0
    // gives 0. Values at or below 0.03928 take the straight-line part.
    auto ch = [](uint32_t v) {
        const double s = (v & 0xFF) / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // Red is the low byte, green the next and blue the third, the same layout as the rows below
    // where 255u is pure red. The masks drop the top byte, so a system colour pattern counts only
    // by its low 24 bits unless it was resolved first.
    return 0.2126 * ch(c) + 0.7152 * ch(c >> 8) + 0.0722 * ch(c >> 16);
}

// Both colours are resolved first, so system colour patterns are measured as real colours. The
// ratio runs from 1 for equal luminance to 21 for white on black: (1 + 0.05) / (0 + 0.05).
double contrast(uint32_t a, uint32_t b) {
    const double la = luminance(TPnlColor::ResolveColor(a));
    const double lb = luminance(TPnlColor::ResolveColor(b));
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TstPnlColor : public QObject {
    Q_OBJECT
  private slots:
    // A positive delta darkens each channel and a negative one lightens it, clamped to 0..255. For
    // example, 15793151 is 0xF0FBFF, that is red 255, green 251, blue 240, and less 20 on each
    // channel it gives 235, 231, 220.
    void shadeColor_data() {
        QTest::addColumn<uint>("colour");
        QTest::addColumn<int>("delta");
        QTest::addColumn<uint>("expected");
        QTest::newRow("background darkened by 20")
            << 15793151u << 20 << TPnlColor::Rgb(235, 231, 220);
        // Red 255 stays at the 255 ceiling while green and blue rise from 0 to 200.
        QTest::newRow("red lightened by 200") << 255u << -200 << TPnlColor::Rgb(255, 200, 200);
        QTest::newRow("red lightened by 100") << 255u << -100 << TPnlColor::Rgb(255, 100, 100);
        QTest::newRow("white by 300 is black") << 0xFFFFFFu << 300 << 0u;
        QTest::newRow("black by -300 is white") << 0u << -300 << 0xFFFFFFu;
        QTest::newRow("zero keeps") << 0x123456u << 0 << 0x123456u;
        // INT_MIN and INT_MAX must clamp to white and black without the channel arithmetic
        // overflowing.
        QTest::newRow("extreme deltas clamp") << 0x808080u << INT_MIN << 0xFFFFFFu;
        QTest::newRow("extreme deltas clamp 2") << 0x808080u << INT_MAX << 0u;
        // The 0xFF000000 prefix marks a system colour, which is resolved before shading. A result
        // of 220 grey means it resolved to 240 on each channel.
        QTest::newRow("system button face resolves")
            << 0xFF00000Fu << 20 << TPnlColor::Rgb(220, 220, 220);
        // A top byte other than 0xFF is not a system marker and is discarded: 0x1F0000FF shades as
        // plain 0xFF.
        QTest::newRow("high bits other than system are dropped") << 0x1F0000FFu << 0 << 0xFFu;
    }
    void shadeColor() {
        QFETCH(uint, colour);
        QFETCH(int, delta);
        QFETCH(uint, expected);
        QCOMPARE(uint(TPnlColor::ShadeColor(colour, delta)), expected);
    }

    // Before Open the theme number is -1. The header colour is derived from the background
    // darkened by 20. Theme names exist for 0 to 7 only, and 8 gives an empty string.
    void defaultsAndNames() {
        TPnlColor c;
        QCOMPARE(c.Theme, -1);
        QCOMPARE(c.Head, TPnlColor::ShadeColor(c.BackGround, 20));
        QCOMPARE(TPnlColor::ThemeName(7), QStringLiteral("Ночь"));
        QCOMPARE(TPnlColor::ThemeName(1), QStringLiteral("Стандарт"));
        QVERIFY(TPnlColor::ThemeName(8).isEmpty());
        // Without an open file Load only changes the number.
        c.cgrLine1 = 1;
        // With no file open, Load sets Theme and leaves every colour as it was, and Save reports
        // failure.
        c.Load(4);
        QCOMPARE(c.Theme, 4);
        QCOMPARE(c.cgrLine1, 1u);
        QVERIFY(!c.Save());
    }

    // A folder without colors.ini gives theme 1 with the default colours, and Open creates no
    // file. Only Save writes one.
    void withoutFileDefaultsAndThemeOne() {
        QTemporaryDir dir;
        TPnlColor c;
        c.Open(dir.path());
        QCOMPARE(c.Theme, 1);
        QCOMPARE(c.Colours(), TPnlColor::Defaults());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("colors.ini"))));
        // Saving creates the file with the keys in table order.
        QVERIFY(c.Save());
        IniStorage ini(dir.filePath(QStringLiteral("colors.ini")));
        QCOMPARE(ini.readInteger(QStringLiteral("System\\Theme"), -1), 1);
        QStringList keys;
        for (const char* k : TPnlColor::Keys())
            keys << QLatin1String(k);
        // QStringList comparison is ordered, so this checks the key order as well as the key set.
        QCOMPARE(ini.keys(QStringLiteral("theme1")), keys);
    }

    void loadOfMissingSectionGivesDefaults() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("colors.ini"));
        // BackGround parses as 123. Label holds text that is not a number, so it falls back to its
        // default, which is entry 7 of the defaults table.
        writeAll(file, "[System]\r\nTheme=2\r\n\r\n[theme2]\r\nBackGround=123\r\nLabel=abc\r\n");
        TPnlColor c;
        c.Open(dir.path());
        QCOMPARE(c.Theme, 2);
        QCOMPARE(c.BackGround, 123u);
        QCOMPARE(c.Label, TPnlColor::Defaults()[7]); // unreadable value: the default
        const QByteArray before = readAll(file);
        // A theme with no section loads all defaults. The file bytes are compared to show that
        // Load writes nothing back.
        c.Load(5);
        QCOMPARE(c.Theme, 5);
        QCOMPARE(c.Colours(), TPnlColor::Defaults());
        QCOMPARE(readAll(file), before); // [System] Theme is not touched
        // Negative colours (system colours) are kept as their 32-bit pattern.
        writeAll(file, "[theme3]\r\nBackGround=-16777201\r\n");
        TPnlColor d;
        d.Open(dir.path());
        // This file has no [System] section, so Open falls back to theme 1.
        QCOMPARE(d.Theme, 1);
        d.Load(3);
        QCOMPARE(d.BackGround, 0xFF00000Fu);
    }

    void switchKeepingColoursThenSave() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("colors.ini"));
        writeAll(file, "[System]\r\nTheme=4\r\n\r\n[theme0]\r\nLine=1\r\nExtra=keep\r\n\r\n"
                       "[theme4]\r\nBackGround=0\r\nLabel=16777215\r\n");
        TPnlColor c;
        c.Open(dir.path());
        QCOMPARE(c.Theme, 4);
        const auto onScreen = c.Colours();
        // Changes only the theme number, so the colours on screen stay, and Save then stores them
        // under the new number.
        c.SwitchKeepingColours(0);
        QCOMPARE(c.Theme, 0);
        QCOMPARE(c.Colours(), onScreen);
        QVERIFY(c.Save());
        IniStorage ini(file);
        QCOMPARE(ini.readInteger(QStringLiteral("System\\Theme"), -1), 0);
        // Every key in theme0 must hold the on-screen colour. The cast makes negative stored
        // integers compare by their 32-bit pattern.
        for (int i = 0; i < TPnlColor::kColourCount; ++i)
            QCOMPARE(
                uint32_t(ini.readInteger(
                    QStringLiteral("theme0\\") + QLatin1String(TPnlColor::Keys()[size_t(i)]), -1)),
                onScreen[size_t(i)]);
        // Keys the table does not know survive the rewrite of their section.
        QCOMPARE(ini.readString(QStringLiteral("theme0\\Extra")), QStringLiteral("keep"));
        // Theme 4 itself is unchanged, and reloading it gives its colours.
        QCOMPARE(ini.readInteger(QStringLiteral("theme4\\Label"), -1), 16777215);
        // A fresh object reads Theme=0 from [System] and loads that section, getting back the
        // saved colours.
        TPnlColor again;
        again.Open(dir.path());
        QCOMPARE(again.Theme, 0);
        QCOMPARE(again.Colours(), onScreen);
    }

    // Only [System] Theme is written, and no theme6 section is created.
    void saveThemeNumberOnly() {
        QTemporaryDir dir;
        TPnlColor c;
        c.Open(dir.path());
        c.Theme = 6;
        QVERIFY(c.SaveThemeNumber());
        IniStorage ini(dir.filePath(QStringLiteral("colors.ini")));
        QCOMPARE(ini.readInteger(QStringLiteral("System\\Theme"), -1), 6);
        QVERIFY(ini.keys(QStringLiteral("theme6")).isEmpty());
    }

    void writeFailureKeepsFile() {
        QTemporaryDir dir;
        // A folder where the file should be: nothing can be written, nothing breaks.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("colors.ini")));
        TPnlColor c;
        c.Open(dir.path());
        // The unreadable path is treated like a missing file: theme 1 is chosen.
        QCOMPARE(c.Theme, 1);
        c.Label = 42;
        QVERIFY(!c.Save());
        // A failed save leaves the colours in memory untouched.
        QCOMPARE(c.Label, 42u);
    }

    // The supplied file: eight themes, theme 1 the defaults, every theme readable.
    void suppliedThemes_data() {
        QTest::addColumn<int>("theme");
        // One row per theme, each row named after its theme's name.
        for (int n = 0; n < TPnlColor::kThemeCount; ++n)
            QTest::newRow(qPrintable(TPnlColor::ThemeName(n))) << n;
    }
    void suppliedThemes() {
        QFETCH(int, theme);
        const QString folder = QStringLiteral(KAMET_DATA_SYSTEM);
        IniStorage ini(folder + QStringLiteral("/colors.ini"));
        QVERIFY(ini.fileExisted());
        // The supplied file must select theme 1 at start.
        QCOMPARE(ini.readInteger(QStringLiteral("System\\Theme"), -1), 1);
        const QString section = QStringLiteral("theme%1").arg(theme);
        // Every key must be present in every section, so no supplied theme quietly relies on
        // defaults.
        for (const char* k : TPnlColor::Keys())
            QVERIFY2(ini.contains(section + QLatin1Char('\\') + QLatin1String(k)), k);
        TPnlColor c;
        c.Open(folder);
        c.Load(theme);
        // Theme 1 of the supplied file must match the built-in defaults exactly.
        if (theme == 1) QCOMPARE(c.Colours(), TPnlColor::Defaults());
        struct Pair {
            const char* what;
            uint32_t fg, bg;
            double min;
        };
        // Each foreground is checked against the background it is drawn on. Text needs 4.5, lines
        // and pointers 3, and the grid only 1.4.
        const Pair pairs[] = {
            {"Label", c.Label, c.PanelBackGround, 4.5},
            {"LabelHead", c.LabelHead, c.Head, 3},
            {"Line", c.Line, c.PanelBackGround, 3},
            {"Pointer", c.Pointer, c.PanelBackGround, 3},
            {"PointerMax", c.PointerMax, c.PanelBackGround, 3},
            {"PointerMin", c.PointerMin, c.PanelBackGround, 3},
            {"cgrLabel", c.cgrLabel, c.cgrBackGround, 4.5},
            {"cgrScale", c.cgrScale, c.cgrBackGround, 3},
            {"cgrGrid", c.cgrGrid, c.cgrBackGround, 1.4},
            {"cgrLine1", c.cgrLine1, c.cgrBackGround, 3},
            {"cgrLine2", c.cgrLine2, c.cgrBackGround, 3},
            {"cgrLine3", c.cgrLine3, c.cgrBackGround, 3},
            {"cgrLine4", c.cgrLine4, c.cgrBackGround, 3},
            {"cgrLine5", c.cgrLine5, c.cgrBackGround, 3},
        };
        for (const Pair& p : pairs) {
            const double r = contrast(p.fg, p.bg);
            QVERIFY2(r >= p.min, qPrintable(QStringLiteral("%1: contrast %2 < %3")
                                                .arg(QLatin1String(p.what))
                                                .arg(r, 0, 'f', 2)
                                                .arg(p.min)));
        }
        // The five chart lines can be told apart.
        const uint32_t lines[] = {c.cgrLine1, c.cgrLine2, c.cgrLine3, c.cgrLine4, c.cgrLine5};
        // Ten pairwise comparisons, so no two of the five chart lines share a colour.
        for (int i = 0; i < 5; ++i)
            for (int j = i + 1; j < 5; ++j)
                QVERIFY(lines[i] != lines[j]);
    }

    // Theme 7 is the one named "Ночь" above. Its three backgrounds must be close to black, below
    // 0.01 luminance.
    void nightIsDarkAndWarm() {
        TPnlColor c;
        c.Open(QStringLiteral(KAMET_DATA_SYSTEM));
        c.Load(7);
        QVERIFY(luminance(c.BackGround) < 0.01);
        QVERIFY(luminance(c.PanelBackGround) < 0.01);
        QVERIFY(luminance(c.cgrBackGround) < 0.01);
        // No blue light and no glaring white on the board.
        for (uint32_t v : c.Colours()) {
            // Red is the low byte and blue the third byte, so b <= r means no colour leans to
            // blue.
            const int r = int(v & 0xFF), b = int((v >> 16) & 0xFF);
            QVERIFY(b <= r);
            QVERIFY(luminance(v) < 0.7);
        }
    }
};

QTEST_GUILESS_MAIN(TstPnlColor)
#include "tst_pnlcolor.moc"
