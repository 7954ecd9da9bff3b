// Instrument panels on a board: the form each kind takes and its size limits, gauge angles and
// the max/min pointers, the redraw threshold of real values, LED columns (also the bits that
// live in another register), retyping through the kind menu, the monitoring/design switch,
// moving and sizing with the mouse, and the drop of a parameter node. Screenshots of a style 1
// and a style 2 gauge and an LED column go to tst_iopanel_png.

#include "board/gauge.h"
#include "board/ioitemviewer.h"
#include "board/iopanel.h"

#include <QLabel>
#include <QMimeData>
#include <QtTest>

using namespace kamet::board;

namespace {

// Holds one ECU and a viewer bound to it; `ecu` is declared before `viewer`, so the viewer is
// destroyed first and its `Ecu` pointer never outlives the ECU. The kind menu is built before
// `show()`, so tool buttons of later panels can take it.
struct Board {
    TECU ecu;
    TIOItemViewer viewer;
    QStringList refusals;
    explicit Board(uint8_t profile = ProfileDefault) {
        ecu.SetProfile(profile);
        viewer.Ecu = &ecu;
        viewer.BuildKindMenu();
        viewer.resize(900, 700);
        // The refusal handler captures this Board, so refusals collect in this object's list;
        // `retypeRefusedWhileMonitoring` reads them from there.
        viewer.onRefusal = [this](const QString& t) { refusals << t; };
        viewer.show();
    }
    // AddPanel takes height before width, the reverse of this helper's order, and always places
    // the panel at 10,10. It returns null for kinds it skips, which
    // `kindsOutsideCatalogueAreSkipped` relies on.
    TIOPanel* add(int kind, int view = tpv_None, int w = 0, int h = 0) {
        return viewer.AddPanel(kind, view, nullptr, h, w, 10, 10);
    }
};

// Sets the integer and its text together, so panels that read either see the same value: 1200
// gives "1200", which `maxMinPointersAndReset` compares against. The item is used unchecked, so
// the kind must exist in the board's profile.
void setInt(TECU& ecu, TTypeIOPanel kind, int v) {
    TECUItem* it = ecu.Item(kind);
    it->IntValue = v;
    it->ValueText = QString::number(v);
}

// Formats with two decimals, so 12.3 is stored as "12.30"; `realRedrawThreshold` builds its
// expected text the same way.
void setReal(TECU& ecu, TTypeIOPanel kind, double v) {
    TECUItem* it = ecu.Item(kind);
    it->RealValue = v;
    it->ValueText = QString::number(v, 'f', 2);
}

// Each QT_SCALE_FACTOR gets its own folder so runs at different scales keep their pictures apart:
// "2" gives `tst_iopanel_png_x2`, while unset or "1" gives the plain name. The trailing slash lets
// callers append a file name directly.
QString pngFolder() {
    QString folder = QDir::currentPath() + QStringLiteral("/tst_iopanel_png");
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty() && scale != "1")
        folder += QStringLiteral("_x") + QString::fromLatin1(scale);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/');
}

} // namespace

class TestIOPanel : public QObject {
    Q_OBJECT
  private slots:
    void forms_data();
    void forms();
    void ledColumnOrder_data();
    void ledColumnOrder();
    void gaugeAngles_data();
    void gaugeAngles();
    void resizeRule_data();
    void resizeRule();
    void readOutClearOfScale_data();
    void readOutClearOfScale();
    void realRedrawThreshold_data();
    void realRedrawThreshold();
    void maxMinPointersAndReset();
    void digitalResetMinMax();
    void ledColumnFollowsBothRegisters();
    void atReverseSwitchFollowsRegister8();
    void retypeThroughKindMenu();
    void retypeRefusedWhileMonitoring();
    void digitalAnalogToggle();
    void monitoringShowsStatus_data();
    void monitoringShowsStatus();
    void readOnlyPanelsMoveAfterStop();
    void moveAndSizeWithMouse();
    void dropOfParameterNode();
    void kindsOutsideCatalogueAreSkipped();
    void screenshots();
};

// In these rows, style -1 means no gauge, minHeight -1 means a digital read-out sized by its value
// label, and the scale and tick columns are read only when style is positive.
void TestIOPanel::forms_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("labels");
    QTest::addColumn<int>("leds");
    QTest::addColumn<int>("minHeight");
    QTest::addColumn<int>("maxHeight"); // 0: not fixed
    QTest::addColumn<double>("scaleMin");
    QTest::addColumn<double>("scaleMax");
    QTest::addColumn<int>("ticks");
    // Style 2 tachometer: height limits of 150 to 800, a 0 to 8000 scale and 9 major ticks.
    QTest::newRow("tachometer") << int(tio_CAS_Pos) << 0 << 2 << 0 << 0 << 150 << 800 << 0.0
                                << 8000.0 << 9;
    QTest::newRow("coolant") << int(tio_Coolant_temp) << 0 << 1 << 0 << 0 << 100 << 800 << -30.0
                             << 110.0 << TIOGauge::DefaultMajorTicks;
    QTest::newRow("battery") << int(tio_Battery_Voltage) << 0 << 1 << 0 << 0 << 100 << 800 << 8.0
                             << 16.0 << TIOGauge::DefaultMajorTicks;
    // View 1 turns the battery into a digital read-out with three labels (value, min, max) and no
    // gauge.
    QTest::newRow("battery digital")
        << int(tio_Battery_Voltage) << 1 << -1 << 3 << 0 << -1 << -1 << 0.0 << 0.0 << 0;
    QTest::newRow("throttle") << int(tio_Throttle_Pos_Sensor) << 0 << 2 << 0 << 0 << 150 << 800
                              << 0.0 << 4500.0 << 7;
    QTest::newRow("alpha") << int(tio_AF_Alpfa_LH) << 0 << 1 << 0 << 0 << 100 << 800 << 0.0 << 250.0
                           << 6;
    QTest::newRow("fuel per hour")
        << int(tio_calc_FuelHour) << 0 << -1 << 3 << 0 << -1 << -1 << 0.0 << 0.0 << 0;
    // An LED column is fixed at 25 + 18 per LED: 5 LEDs give 115 and the 10 LEDs of 0x1E give 205,
    // the same rule `ledColumnOrder` checks.
    QTest::newRow("0x13 column") << int(tio_0x13) << 0 << -1 << 0 << 5 << 115 << 115 << 0.0 << 0.0
                                 << 0;
    QTest::newRow("0x1E column") << int(tio_0x1E) << 0 << -1 << 0 << 10 << 205 << 205 << 0.0 << 0.0
                                 << 0;
    // A single bit is one LED fixed at 21 pixels high.
    QTest::newRow("bit") << int(tio_0x13_1) << 0 << -1 << 0 << 0 << 21 << 21 << 0.0 << 0.0 << 0;
    // 0x1F on its own has no LEDs; its minimum of 25 is the empty column, and its maximum is left
    // unchecked.
    QTest::newRow("0x1F alone") << int(tio_0x1F) << 0 << -1 << 0 << 0 << 25 << 0 << 0.0 << 0.0 << 0;
}

void TestIOPanel::forms() {
    QFETCH(int, kind);
    QFETCH(int, view);
    QFETCH(int, style);
    QFETCH(int, labels);
    QFETCH(int, leds);
    QFETCH(int, minHeight);
    QFETCH(int, maxHeight);
    Board b;
    TIOPanel* p = b.add(kind, view);
    QVERIFY(p);
    QCOMPARE(p->GaugeStyle, style);
    // A gauge exists exactly when the style is positive.
    QCOMPARE(bool(p->Gauge()), style > 0);
    const int labelCount =
        (p->ValueLabel() ? 1 : 0) + (p->MinLabel() ? 1 : 0) + (p->MaxLabel() ? 1 : 0);
    QCOMPARE(labelCount, labels);
    QCOMPARE(int(p->Leds().size()), leds);
    // Among these rows, only the single-bit kind gets a lone LED.
    QCOMPARE(p->SingleLed() != nullptr, kind == tio_0x13_1);
    // Only style 2 needs 150 pixels of width; style 1, digital read-outs and LED panels all take
    // 100.
    QCOMPARE(p->minimumWidth(), style == 2 ? 150 : 100);
    if (minHeight < 0) {
        // A digital read-out is exactly as high as its value label needs.
        QCOMPARE(p->minimumHeight(), p->ValueLabel()->y() + p->ValueLabel()->height() + 2);
        QCOMPARE(p->maximumHeight(), p->minimumHeight());
    } else {
        QCOMPARE(p->minimumHeight(), minHeight);
        if (maxHeight) QCOMPARE(p->maximumHeight(), maxHeight);
    }
    // Whatever size the add produced, it lies within the limits just checked.
    QVERIFY(p->height() >= p->minimumHeight() && p->height() <= p->maximumHeight());
    // A read-out names the unit in its caption bar ("Батарея, В"); a gauge after its value.
    const QString unit = UnitOf(kind);
    // Gauge and LED rows have no labels, so they keep the bare caption.
    QCOMPARE(p->HeadText(), labels && !unit.isEmpty()
                                ? ShortCaption(kind) + QStringLiteral(", ") + unit
                                : ShortCaption(kind));
    if (style > 0) {
        QCOMPARE(p->Gauge()->unit(), unit);
        QCOMPARE(p->Gauge()->shownText(), QStringLiteral("0 ") + unit);
        QFETCH(double, scaleMin);
        QFETCH(double, scaleMax);
        QFETCH(int, ticks);
        QCOMPARE(p->Gauge()->scaleMin(), scaleMin);
        QCOMPARE(p->Gauge()->scaleMax(), scaleMax);
        QCOMPARE(p->Gauge()->majorTicks(), ticks);
        // The gauge sits 3 pixels in and just below the caption bar; this agrees with
        // `resizeRule`'s sizes. A 150 panel has a gauge 143 wide spanning x 3..145 and 127 high
        // spanning y 20..146.
        QCOMPARE(p->Gauge()->geometry().topLeft(), QPoint(3, 20));
    }
}

// Each list gives the column's LEDs from top to bottom. A column may take bits from another
// register, and its order need not follow bit numbers: 0x21 lists bit 7 above bit 6.
void TestIOPanel::ledColumnOrder_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<int>>("bits");
    QTest::newRow("0x1E ends with the 0x1F solenoids")
        << int(tio_0x1E) << QList<int>{tio_0x1E_0, tio_0x1E_1, tio_0x1E_2, tio_0x1E_5, tio_0x1E_6,
                                       tio_0x1E_7, tio_0x1F_0, tio_0x1F_3, tio_0x1F_5, tio_0x1F_6};
    QTest::newRow("A/T 0x0A ends with R of 0x08")
        << int(tio_AT__0xA)
        << QList<int>{tio_AT_1_s, tio_AT_2_s, tio_AT_D_s, tio_AT_N_s, tio_AT_R_s};
    QTest::newRow("0x21") << int(tio_0x21) << QList<int>{tio_0x21_7, tio_0x21_6};
}

void TestIOPanel::ledColumnOrder() {
    QFETCH(int, kind);
    QFETCH(QList<int>, bits);
    // The choice depends on the enum order: kinds from `tio_AT_S1S` on are taken to be A/T kinds,
    // which need the A/T profile.
    Board b(kind >= tio_AT_S1S ? ProfileAT : ProfileDefault);
    TIOPanel* p = b.add(kind);
    QVERIFY(p);
    QCOMPARE(int(p->Leds().size()), int(bits.size()));
    for (int i = 0; i < bits.size(); ++i) {
        QCOMPARE(int(p->Leds()[i]->Item->Kind), bits[i]);
        // LED i sits at x 2, y 22 + 18i, so the fifth LED (i = 4) is at y 94.
        QCOMPARE(p->Leds()[i]->pos(), QPoint(2, 22 + 18 * i));
    }
    // For the two-LED 0x21 column this gives 25 + 36 = 61.
    QCOMPARE(p->minimumHeight(), 25 + 18 * int(bits.size()));
    // The resize to 1000 is clamped by the fixed maximum height.
    p->resize(p->width(), 1000);
    QCOMPARE(p->height(), 25 + 18 * int(bits.size())); // cannot be made taller
}

// Style 2 sweeps from 230 to -50 degrees, 280 in all, so 4000 of 8000 gives 230 - 140 = 90. Style
// 1 sweeps from 225 to -45, 270 in all, so 2000 gives 225 - 67.5 = 157.5. Values past either end
// stop at that end.
void TestIOPanel::gaugeAngles_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("angle");
    QTest::newRow("s2 min") << 2 << 0.0 << 230.0;
    QTest::newRow("s2 mid") << 2 << 4000.0 << 90.0;
    QTest::newRow("s2 max") << 2 << 8000.0 << -50.0;
    QTest::newRow("s2 below scale stops at min") << 2 << -500.0 << 230.0;
    QTest::newRow("s2 above scale stops at max") << 2 << 9999.0 << -50.0;
    QTest::newRow("s1 min") << 1 << 0.0 << 225.0;
    QTest::newRow("s1 quarter") << 1 << 2000.0 << 157.5;
    QTest::newRow("s1 max") << 1 << 8000.0 << -45.0;
}

void TestIOPanel::gaugeAngles() {
    QFETCH(int, style);
    QFETCH(double, value);
    QFETCH(double, angle);
    TIOGauge g(style);
    g.setScale(0, 8000);
    QCOMPARE(g.angleFor(value), angle);
}

void TestIOPanel::resizeRule_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("valuePt");
    QTest::addColumn<int>("tickPt");
    QTest::addColumn<int>("hub");
    QTest::addColumn<int>("pointer");
    // S = min(width - 7, height - 23): 150 x 150 gives 127.
    QTest::newRow("s1 6 ticks 150") << int(tio_AF_Alpfa_LH) << 150 << 10 << 8 << 10 << 6;
    QTest::newRow("s1 5 ticks 150") << int(tio_Battery_Voltage) << 150 << 16 << 12 << 12 << 8;
    QTest::newRow("s1 250") << int(tio_Battery_Voltage) << 250 << 20 << 14 << 14 << 10;
    QTest::newRow("s1 400") << int(tio_Battery_Voltage) << 400 << 28 << 18 << 16 << 12;
    QTest::newRow("s2 150") << int(tio_CAS_Pos) << 150 << 16 << 8 << 10 << 6;
    QTest::newRow("s2 220") << int(tio_CAS_Pos) << 220 << 18 << 10 << 12 << 8;
    QTest::newRow("s2 300") << int(tio_CAS_Pos) << 300 << 22 << 12 << 14 << 10;
    QTest::newRow("s2 400") << int(tio_CAS_Pos) << 400 << 28 << 16 << 16 << 12;
}

void TestIOPanel::resizeRule() {
    QFETCH(int, kind);
    QFETCH(int, size);
    Board b;
    // The size is passed as both width and height, so every panel here is square.
    TIOPanel* p = b.add(kind, tpv_None, size, size);
    QCOMPARE(p->size(), QSize(size, size));
    // On a square panel the height margin is the larger, so s is always size - 23: 250 gives 227.
    // The gauge keeps the full width less 7.
    const int s = std::min(size - 7, size - 23);
    QCOMPARE(p->Gauge()->size(), QSize(size - 7, s));
    QTEST(p->Gauge()->valueFontPt(), "valuePt");
    QTEST(p->Gauge()->tickFontPt(), "tickPt");
    QTEST(p->Gauge()->hubSize(), "hub");
    QTEST(p->Gauge()->pointerSize(), "pointer");
    // QRect::right() is left + width - 1, so the tool button ends 3 pixels in from the panel's
    // right edge: 146 on a 150 panel.
    QCOMPARE(p->ToolButton()->geometry().right(), size - 1 - 3);
}

// Every gauge range of the kind table, at the panel sizes a scheme can give (each style's
// smallest, the resize rule's steps on both sides, the tallest, and off-square shapes), with the
// widest numbers each range shows: the read-out's ink never meets the ink of the scale or the hub.
void TestIOPanel::readOutClearOfScale_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    const TTypeIOPanel kinds[] = {
        tio_CAS_Pos,         tio_MAF_voltage,     tio_Coolant_temp,        tio_LH_O2_Sensor_Voltage,
        tio_Vehicle_speed,   tio_Battery_Voltage, tio_Throttle_Pos_Sensor, tio_Injection_Time_LH,
        tio_Ignition_Timing, tio_AF_Alpfa_LH,     tio_Exhaust_Gas_Temp,    tio_AT_THS};
    const QSize sizes[] = {{100, 100}, {107, 123}, {130, 150}, {150, 150},  {160, 183}, {180, 200},
                           {207, 223}, {220, 243}, {250, 250}, {327, 343},  {400, 400}, {600, 600},
                           {800, 800}, {400, 150}, {150, 400}, {1000, 800}, {120, 800}};
    // One row per kind and size pair, 12 kinds by 17 sizes, named by the kind's number and the
    // size, for example "<kind> 150x400".
    for (TTypeIOPanel kind : kinds)
        for (QSize s : sizes)
            QTest::addRow("%d %dx%d", int(kind), s.width(), s.height())
                << int(kind) << s.width() << s.height();
}

void TestIOPanel::readOutClearOfScale() {
    QFETCH(int, kind);
    QFETCH(int, w);
    QFETCH(int, h);
    Board b;
    // The board is enlarged past the widest requested panel, 1000x800.
    b.viewer.resize(1100, 900);
    TIOPanel* p = b.add(kind, tpv_None, w, h);
    QVERIFY(p && p->Gauge());
    TIOGauge* g = p->Gauge();
    // QWidget raises any size below the minimum, so a 100x100 request for a style 2 gauge comes
    // back at its limits. Only the lower bound is checked.
    QVERIFY(p->height() >= p->minimumHeight());
    const QLocale l;
    // Uses the default locale with one decimal, so the decimal mark follows the test machine.
    auto fixed = [&](double v) { return l.toString(v, 'f', 1); };
    // The widest read-outs a range can show: zero, both ends, the rounded maximum, and a negative
    // tenth of the maximum. A 0..8000 scale gives "0", "0.0", "8000.0", "8000" and "-800.0".
    const QStringList texts{QStringLiteral("0"), fixed(g->scaleMin()), fixed(g->scaleMax()),
                            QString::number(qRound(g->scaleMax())), fixed(-g->scaleMax() / 10)};
    for (const QString& text : texts) {
        g->setValueText(text);
        const TIOGauge::Layout lay = g->layout();
        // `clear` is the layout's own verdict; the pixel test below checks the same thing
        // independently.
        QVERIFY2(lay.clear, qPrintable(text));
        // A read-out no smaller than the scale's own numbers, or it is no longer the big one.
        QVERIFY2(lay.valueFont.pixelSize() >= 8, qPrintable(text));
        // Scale and hub are drawn into one transparent image and the read-out into another. Any
        // pixel with alpha in both images is a collision.
        QImage scale(g->size(), QImage::Format_ARGB32_Premultiplied);
        QImage value(g->size(), QImage::Format_ARGB32_Premultiplied);
        scale.fill(Qt::transparent);
        value.fill(Qt::transparent);
        {
            QPainter ps(&scale);
            g->paintParts(ps, TIOGauge::ScalePart | TIOGauge::HubPart);
            QPainter pv(&value);
            g->paintParts(pv, TIOGauge::ValuePart);
        }
        int inkOfValue = 0;
        for (int y = 0; y < g->height(); ++y)
            for (int x = 0; x < g->width(); ++x) {
                if (qAlpha(value.pixel(x, y)) == 0) continue;
                ++inkOfValue;
                if (qAlpha(scale.pixel(x, y)) != 0) {
                    // Both layers are saved to the temp folder for inspection; each failure
                    // overwrites the previous pair.
                    scale.save(QDir::tempPath() + QStringLiteral("/readout_scale.png"));
                    value.save(QDir::tempPath() + QStringLiteral("/readout_value.png"));
                    QFAIL(qPrintable(
                        QStringLiteral("\"%1\" meets the scale at %2,%3").arg(text).arg(x).arg(y)));
                }
            }
        QVERIFY2(inkOfValue > 20, qPrintable(text)); // the read-out was drawn at all
    }
}

// A real value is redrawn only when it moves far enough. At 12.30, 0.03 either way is too little
// and 0.10 is enough; near zero, a step of 0.01 still counts.
void TestIOPanel::realRedrawThreshold_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("redrawn");
    QTest::newRow("12.30 -> 12.33 too small") << 12.30 << 12.33 << false;
    QTest::newRow("12.30 -> 12.40") << 12.30 << 12.40 << true;
    QTest::newRow("0.04 -> 0.05 near zero always") << 0.04 << 0.05 << true;
    QTest::newRow("12.30 -> 12.27 down too small") << 12.30 << 12.27 << false;
}

void TestIOPanel::realRedrawThreshold() {
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, redrawn);
    Board b;
    TIOPanel* p = b.add(tio_Battery_Voltage);
    setReal(b.ecu, tio_Battery_Voltage, from);
    // The first update always takes the value, so both cases start from `from`.
    p->UpdateValue();
    QCOMPARE(p->Gauge()->position(), from);
    setReal(b.ecu, tio_Battery_Voltage, to);
    p->UpdateValue();
    QCOMPARE(p->Gauge()->position(), redrawn ? to : from);
    // `setReal` always fills the text, so the expected text is the two-decimal form of whichever
    // value was shown. When the redraw is skipped, the gauge still reads "12.30" while the item
    // holds "12.33".
    QCOMPARE(p->Gauge()->valueText(), b.ecu.Item(tio_Battery_Voltage)->ValueText.isEmpty()
                                          ? QString()
                                          : QString::number(redrawn ? to : from, 'f', 2));
}

void TestIOPanel::maxMinPointersAndReset() {
    Board b;
    TIOPanel* p = b.add(tio_CAS_Pos);
    // After 800, 3500 and 1200, the maximum is 3500. The minimum stays at its starting 0, because
    // no value went below it.
    for (int v : {800, 3500, 1200}) {
        setInt(b.ecu, tio_CAS_Pos, v);
        p->UpdateValue();
    }
    QCOMPARE(p->Gauge()->position(), 1200.0);
    QCOMPARE(p->Gauge()->currentMax(), 3500.0);
    QCOMPARE(p->Gauge()->currentMin(), 0.0);
    QCOMPARE(p->Gauge()->valueText(), QStringLiteral("1200"));
    // A reset collapses both pointers and the stored integer limits onto the current value.
    p->ResetMinMax();
    QCOMPARE(p->Gauge()->currentMax(), 1200.0);
    QCOMPARE(p->Gauge()->currentMin(), 1200.0);
    QCOMPARE(p->MinInt, 1200);
    QCOMPARE(p->MaxInt, 1200);
    // The same value again changes nothing, not even the text.
    b.ecu.Item(tio_CAS_Pos)->ValueText = QStringLiteral("x");
    p->UpdateValue();
    QCOMPARE(p->Gauge()->valueText(), QStringLiteral("1200"));
    // Hiding the pointers through the board resets them too.
    b.viewer.SetIOMinMaxShow(false);
    QVERIFY(!p->Gauge()->showMaxMin());
}

// The same max and min rule in the digital view, read from the three labels.
void TestIOPanel::digitalResetMinMax() {
    Board b;
    TIOPanel* p = b.add(tio_Coolant_temp, tpv_Digital);
    QVERIFY(p->ValueLabel() && p->MinLabel() && p->MaxLabel());
    for (int v : {40, 90, 60}) {
        setInt(b.ecu, tio_Coolant_temp, v);
        p->UpdateValue();
    }
    QCOMPARE(p->ValueLabel()->text(), QStringLiteral("60"));
    QCOMPARE(p->MaxLabel()->text(), QStringLiteral("90"));
    QCOMPARE(p->MinLabel()->text(), QStringLiteral("0")); // nothing below the start value 0
    p->ResetMinMax();
    QCOMPARE(p->MaxLabel()->text(), QStringLiteral("60"));
    QCOMPARE(p->MinLabel()->text(), QStringLiteral("60"));
    // After the reset to 60, the value 55 lowers only the minimum.
    setInt(b.ecu, tio_Coolant_temp, 55);
    p->UpdateValue();
    QCOMPARE(p->MinLabel()->text(), QStringLiteral("55"));
    QCOMPARE(p->MaxLabel()->text(), QStringLiteral("60"));
}

void TestIOPanel::ledColumnFollowsBothRegisters() {
    Board b;
    TIOPanel* p = b.add(tio_0x1E);
    TECU& e = b.ecu;
    // Both the register and its bit item are set, as the panel may read either. LED 0 is bit 0 of
    // 0x1E and LED 6 is bit 0 of 0x1F, following the order in `ledColumnOrder_data`.
    e.Item(tio_0x1E)->IntValue = 0x01;
    e.Item(tio_0x1E_0)->BitValue = true;
    p->UpdateValue();
    QVERIFY(p->Leds()[0]->Lit());
    QVERIFY(!p->Leds()[6]->Lit());
    // Only register 0x1F changes: its solenoid LEDs in the same column still follow.
    e.Item(tio_0x1F)->IntValue = 0x01;
    e.Item(tio_0x1F_0)->BitValue = true;
    p->UpdateValue();
    QVERIFY(p->Leds()[6]->Lit());
    QVERIFY(p->Leds()[0]->Lit());
    // Clearing 0x1E again turns LED 0 off, while 0x1F's LED is left as it was.
    e.Item(tio_0x1E)->IntValue = 0;
    e.Item(tio_0x1E_0)->BitValue = false;
    p->UpdateValue();
    QVERIFY(!p->Leds()[0]->Lit());
}

// The R switch is last in the 0x0A column, but its bit lives in register 0x08. `AtSwitchesChanged`
// is called before the update so that the column picks it up.
void TestIOPanel::atReverseSwitchFollowsRegister8() {
    Board b(ProfileAT);
    TIOPanel* p = b.add(tio_AT__0xA);
    TECU& e = b.ecu;
    e.Item(tio_AT__0x8)->IntValue = 0x02;
    e.Item(tio_AT_R_s)->BitValue = true;
    b.viewer.AtSwitchesChanged();
    p->UpdateValue();
    QVERIFY(p->Leds().back()->Lit());
    QCOMPARE(int(p->Leds().back()->Item->Kind), int(tio_AT_R_s));
}

void TestIOPanel::retypeThroughKindMenu() {
    Board b(ProfileAT);
    TIOPanel* p = b.add(tio_AT_RPM);
    QCOMPARE(p->ToolButton()->menu(), b.viewer.KindMenu());
    // Pressing the tool button records this panel as the menu's target; the menu that pops up is
    // then hidden, and the action is triggered directly, found by its kind in `data()`.
    QTest::mousePress(p->ToolButton(), Qt::LeftButton);
    QCOMPARE(b.viewer.MenuPanel(), p);
    b.viewer.KindMenu()->hide();
    QAction* target = nullptr;
    for (QAction* a : b.viewer.KindMenu()->actions())
        if (a->data().toInt() == tio_AT__0x8) target = a;
    QVERIFY(target);
    target->trigger();
    QCOMPARE(int(p->IOTypePanel()), int(tio_AT__0x8));
    // The 0x08 column has 7 LEDs.
    QCOMPARE(int(p->Leds().size()), 7);
    QVERIFY(!p->Gauge());
    QCOMPARE(p->ToolButton()->menu(), b.viewer.KindMenu()); // the drop-down stays the kind menu
    // Choosing a kind clears the target panel, which is why `SetMenuPanel` is called again before
    // the next choice.
    QVERIFY(!b.viewer.MenuPanel());
    // And back into a gauge: the column goes, the limits follow the gauge.
    b.viewer.SetMenuPanel(p);
    b.viewer.KindChosen(tio_AT_SPD);
    QVERIFY(p->Gauge());
    QVERIFY(p->Leds().empty());
    // The limits are now the gauge's 150 to 800 instead of the column's fixed height.
    QCOMPARE(p->minimumHeight(), 150);
    QCOMPARE(p->maximumHeight(), 800);
    // A new A/T panel of a group kind gets only "Удалить".
    TIOPanel* col = b.add(tio_AT__0x9);
    QCOMPARE(col->ToolButton()->menu(), b.viewer.DeleteMenu());
    b.viewer.SetMenuPanel(col);
    b.viewer.DeleteMenu()->actions().first()->trigger();
    // Deleting the new column leaves only the first panel.
    QCOMPARE(int(b.viewer.Panels().size()), 1);
}

void TestIOPanel::retypeRefusedWhileMonitoring() {
    Board b;
    TIOPanel* p = b.add(tio_Vehicle_speed);
    // While monitoring is active, a kind choice is refused through `onRefusal`, and the panel
    // keeps its kind.
    b.viewer.SetIOActive(true);
    b.viewer.SetMenuPanel(p);
    b.viewer.KindChosen(tio_Coolant_temp);
    QCOMPARE(b.refusals, QStringList{QStringLiteral("Остановите опрос и повторите операцию.")});
    QCOMPARE(int(p->IOTypePanel()), int(tio_Vehicle_speed));
}

void TestIOPanel::digitalAnalogToggle() {
    Board b;
    TIOPanel* p = b.add(tio_Battery_Voltage);
    // Each toggle acts on the panel set as the menu target, so the target is set before each one.
    b.viewer.SetMenuPanel(p);
    b.viewer.ToggleDigitalAnalog();
    QVERIFY(!p->Gauge());
    QVERIFY(p->MinLabel() && p->MaxLabel());
    b.viewer.SetMenuPanel(p);
    b.viewer.ToggleDigitalAnalog();
    // Back in analog view, the battery returns to the style 1 gauge with its 8 to 16 scale, as in
    // `forms_data`, and its value label is gone.
    QVERIFY(p->Gauge());
    QCOMPARE(p->GaugeStyle, 1);
    QCOMPARE(p->Gauge()->scaleMin(), 8.0);
    QCOMPARE(p->Gauge()->scaleMax(), 16.0);
    QVERIFY(!p->ValueLabel());
    // The GEAR read-out ignores the view kind.
    TIOPanel* gear = nullptr;
    {
        Board at(ProfileAT);
        gear = at.add(tio_AT_GEA);
        at.viewer.SetMenuPanel(gear);
        at.viewer.ToggleDigitalAnalog();
        // GEAR stays a one-label read-out of fixed height in either view.
        QVERIFY(gear->ValueLabel());
        QVERIFY(!gear->MinLabel() && !gear->MaxLabel());
        QCOMPARE(gear->minimumHeight(), gear->maximumHeight());
    }
}

void TestIOPanel::monitoringShowsStatus_data() {
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QString>("text");
    // The status text shown while monitoring: none with data, "Нет данных" without data, and "Не
    // поддерживается" when the kind is unsupported.
    QTest::newRow("data") << true << true << QString();
    QTest::newRow("no data") << false << true << QStringLiteral("Нет данных");
    QTest::newRow("unsupported") << false << false << QStringLiteral("Не поддерживается");
}

void TestIOPanel::monitoringShowsStatus() {
    QFETCH(bool, hasData);
    QFETCH(bool, supported);
    QFETCH(QString, text);
    Board b;
    TIOPanel* p = b.add(tio_Coolant_temp);
    // The face colour is kept so that stopping can be shown to restore it.
    const uint32_t face = p->BackColor;
    // The 77 set here is wiped when monitoring starts (checked below).
    b.ecu.Item(tio_Coolant_temp)->IntValue = 77;
    p->HasData = hasData;
    p->PanelSupported = supported;
    b.viewer.SetIOActive(true);
    QCOMPARE(p->PanelText(), text);
    // While monitoring, the gauge shows only with data, the tool button is hidden, and the panel
    // can be neither moved nor sized.
    QCOMPARE(p->Gauge()->isVisibleTo(p), hasData);
    QVERIFY(!p->ToolButton()->isVisibleTo(p));
    QVERIFY(!p->Movable && !p->Sizeable);
    QCOMPARE(b.ecu.Item(tio_Coolant_temp)->IntValue, 0); // the item starts the run cleared
    // A panel without data turns red, with a yellow caption font.
    if (!hasData) {
        QCOMPARE(p->BackColor, Rgb(255, 200, 200));
        QCOMPARE(p->HeadColor, Rgb(255, 100, 100));
        QCOMPARE(p->HeadFontColor, Rgb(255, 255, 0));
    }
    // Stopping clears the status text, shows the gauge and button again, resets both flags to true
    // and restores the saved face colour.
    b.viewer.SetIOActive(false);
    QVERIFY(p->PanelText().isEmpty());
    QVERIFY(p->Gauge()->isVisibleTo(p));
    QVERIFY(p->ToolButton()->isVisibleTo(p));
    QVERIFY(p->HasData && p->PanelSupported);
    QCOMPARE(p->BackColor, face);
}

void TestIOPanel::readOnlyPanelsMoveAfterStop() {
    Board b;
    // Panels added while the board is read-only start fixed; one start and stop of monitoring
    // frees them.
    b.viewer.IOReadOnly = true;
    TIOPanel* p = b.add(tio_Vehicle_speed);
    QVERIFY(!p->Movable && !p->Sizeable);
    b.viewer.SetIOActive(true);
    b.viewer.SetIOActive(false);
    QVERIFY(p->Movable && p->Sizeable);
}

void TestIOPanel::moveAndSizeWithMouse() {
    Board b;
    TIOPanel* p = b.add(tio_Vehicle_speed, tpv_None, 200, 200);
    p->move(20, 30);
    const QPoint inside(60, 60);
    // The move event is built by hand with the left button held in its button state. The 40,25
    // drag moves the panel from 20,30 to 60,55.
    QTest::mousePress(p, Qt::LeftButton, {}, inside);
    QMouseEvent move(QEvent::MouseMove, QPointF(inside + QPoint(40, 25)),
                     QPointF(p->mapToGlobal(inside + QPoint(40, 25))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(p, &move);
    QTest::mouseRelease(p, Qt::LeftButton, {}, inside + QPoint(40, 25));
    QCOMPARE(p->pos(), QPoint(60, 55));

    // The size grip is taken 4 pixels in from the bottom-right corner; dragging it by 50,30 turns
    // 200x200 into 250x230.
    const QPoint grip(p->width() - 4, p->height() - 4);
    QTest::mousePress(p, Qt::LeftButton, {}, grip);
    QMouseEvent size(QEvent::MouseMove, QPointF(grip + QPoint(50, 30)),
                     QPointF(p->mapToGlobal(grip) + QPoint(50, 30)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(p, &size);
    QTest::mouseRelease(p, Qt::LeftButton, {}, grip);
    QCOMPARE(p->size(), QSize(250, 230));

    // In monitoring mode the mouse moves nothing.
    b.viewer.SetIOActive(true);
    QTest::mousePress(p, Qt::LeftButton, {}, inside);
    QMouseEvent again(QEvent::MouseMove, QPointF(inside + QPoint(30, 30)),
                      QPointF(p->mapToGlobal(inside) + QPoint(30, 30)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p, &again);
    QTest::mouseRelease(p, Qt::LeftButton, {}, inside);
    // The press and drag while monitoring left the position at 60,55.
    QCOMPARE(p->pos(), QPoint(60, 55));
}

void TestIOPanel::dropOfParameterNode() {
    Board b;
    QWidget* canvas = b.viewer.Canvas();
    // The helper sends a drag enter, then a drop, with the payload under the kind MIME type, and
    // reports whether the enter was accepted. The rejected payloads below are not checked for
    // acceptance, only for adding no panel.
    auto drop = [&](const QByteArray& payload, QPoint at) {
        QMimeData mime;
        mime.setData(QLatin1String(kKindMimeType), payload);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &enter);
        QDropEvent ev(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &ev);
        return enter.isAccepted();
    };
    QVERIFY(drop("7", QPoint(120, 80)));
    QCOMPARE(int(b.viewer.Panels().size()), 1);
    QCOMPARE(int(b.viewer.Panels()[0]->IOTypePanel()), int(tio_Vehicle_speed));
    QCOMPARE(b.viewer.Panels()[0]->pos(), QPoint(120, 80));
    // A dropped panel takes the drop point as its top-left corner and a default 150x150 size.
    QCOMPARE(b.viewer.Panels()[0]->size(), QSize(150, 150));
    // Garbage and the root node add nothing.
    drop("0", QPoint(10, 10));
    drop("abc", QPoint(10, 10));
    drop("999", QPoint(10, 10));
    drop("", QPoint(10, 10));
    QCOMPARE(int(b.viewer.Panels().size()), 1);
}

void TestIOPanel::kindsOutsideCatalogueAreSkipped() {
    Board b;
    // 0, 75 and -3 each give a null panel and add nothing to the board.
    QVERIFY(!b.add(0));
    QVERIFY(!b.add(75));
    QVERIFY(!b.add(-3));
    QVERIFY(b.viewer.Panels().empty());
}

void TestIOPanel::screenshots() {
    Board b;
    b.viewer.resize(700, 330);
    // These calls use AddPanel directly, with height before width and their own positions; height
    // 0 is given to the column and the digital panels.
    TIOPanel* s2 = b.viewer.AddPanel(tio_CAS_Pos, 0, nullptr, 220, 220, 5, 5);
    TIOPanel* s1 = b.viewer.AddPanel(tio_Coolant_temp, 0, nullptr, 150, 150, 5, 230);
    TIOPanel* col = b.viewer.AddPanel(tio_0x1E, 0, nullptr, 0, 170, 5, 385);
    TIOPanel* dig = b.viewer.AddPanel(tio_calc_FuelHour, 0, nullptr, 0, 150, 160, 230);
    TIOPanel* led = b.viewer.AddPanel(tio_0x21_7, 0, nullptr, 0, 150, 230, 230);
    QVERIFY(s2 && s1 && col && dig && led);
    setInt(b.ecu, tio_CAS_Pos, 3150);
    setInt(b.ecu, tio_Coolant_temp, 88);
    // Register 0x1E is given 0x05 with bit 0 set, while the 0x1F solenoid bit is set without
    // touching register 0x1F.
    b.ecu.Item(tio_0x1E)->IntValue = 0x05;
    b.ecu.Item(tio_0x1E_0)->BitValue = true;
    b.ecu.Item(tio_0x1F_3)->BitValue = true;
    b.ecu.Item(tio_0x21_7)->BitValue = true;
    setReal(b.ecu, tio_calc_FuelHour, 1.35);
    for (TIOPanel* p : b.viewer.Panels())
        p->UpdateValue();
    // Dropping the tachometer from 3150 to 2400 leaves the max pointer at 3150 in the picture.
    setInt(b.ecu, tio_CAS_Pos, 2400);
    s2->UpdateValue();
    // Pending events are processed before the grabs are taken.
    QCoreApplication::processEvents();
    const QString dir = pngFolder();
    // A failed write of any picture fails the test.
    QVERIFY(s2->grab().save(dir + QStringLiteral("gauge_style2.png")));
    QVERIFY(s1->grab().save(dir + QStringLiteral("gauge_style1.png")));
    QVERIFY(col->grab().save(dir + QStringLiteral("led_column.png")));
    QVERIFY(b.viewer.grab().save(dir + QStringLiteral("board_design.png")));
}

QTEST_MAIN(TestIOPanel)
#include "tst_iopanel.moc"
