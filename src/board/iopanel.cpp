/*
 * Builds and runs one board instrument: a round lamp widget, a drop-down corner button, and the
 * panel that shows one ECU item as a gauge, a digital read-out, a single lamp or a column of
 * lamps. SetIOTypePanel looks up the item through the host, removes content the new form does not
 * use, builds the new content, then re-applies colours and layout. UpdateValue is meant for
 * repeated polling: it compares against the Last fields and returns early when nothing changed.
 * Colours live as BGR integers and are converted with QColorOf when used. The host hears of every
 * move or resize, and separately of changes made by dragging.
 */
#include "board/iopanel.h"

#include "board/gauge.h"
#include "storage/pnlcolor.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kamet::board {

namespace {

// Side of the corner drop-down button and its gap to the top and right edges. HeadTextRect and
// placeToolButton both use these values, so the caption stops short of the button.
constexpr int kToolSize = 15;
constexpr int kToolMargin = 3;
// Side of the square bottom-right area where a left press starts a resize instead of a move.
constexpr int kGripSize = 12;

// Converts points to pixels at 96 per inch, so 10 pt gives lround(13.33) = 13 px. A pixel size
// keeps the text the same on every screen, and the result is never below 6 px.
QFont arialPt(double pt, bool bold) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setBold(bold);
    f.setPixelSize(std::max(6, int(std::lround(pt * 96.0 / 72.0))));
    return f;
}

} // namespace

uint32_t Shade(uint32_t bgr, int delta) {
    return TPnlColor::ShadeColor(bgr, delta);
}

// ---------------------------------------------------------------------------------------------
// TIOLED

TIOLED::TIOLED(QWidget* parent)
    : QWidget(parent), m_on(Qt::green), m_off(palette().color(QPalette::Button)) {
    // WA_NoSystemBackground keeps Qt from clearing the square first, so the panel face shows
    // around the round lamp.
    setFixedSize(Size, Size);
    setAttribute(Qt::WA_NoSystemBackground);
}

// Repaints only when the lamp is lit and so shows this colour. An unchanged colour is ignored, so
// a repeated ApplyColourFields costs nothing.
void TIOLED::SetOnColor(const QColor& c) {
    if (c == m_on) return;
    m_on = c;
    if (m_lit) update();
}

// Mirror of SetOnColor: only an unlit lamp repaints.
void TIOLED::SetOffColor(const QColor& c) {
    if (c == m_off) return;
    m_off = c;
    if (!m_lit) update();
}

void TIOLED::SetLit(bool lit) {
    if (lit == m_lit) return;
    m_lit = lit;
    update();
}

void TIOLED::paintEvent(QPaintEvent*) {
    // A round lamp about 11 pixels across with a grey rim and a highlight at the upper left,
    // drawn as vectors so it stays sharp at every pixel ratio.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const double r = 5.5;
    const QColor body = CurrentColor();
    // The gradient centre sits 1.5 px up and left, with radius 1.3 × 5.5 ≈ 7.15. This leaves the
    // upper left bright and darkens toward the rim past the 0.7 stop.
    QRadialGradient g(c + QPointF(-1.5, -1.5), r * 1.3);
    g.setColorAt(0, body.lighter(135));
    g.setColorAt(0.7, body);
    g.setColorAt(1, body.darker(135));
    p.setPen(QPen(QColor(128, 128, 128), 1.2));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawEllipse(QPointF(c.x() - 2.0, c.y() - 2.2), 1.6, 1.3);
}

// ---------------------------------------------------------------------------------------------
// PanelToolButton

PanelToolButton::PanelToolButton(TIOPanel* panel) : QAbstractButton(panel), m_panel(panel) {
    setFixedSize(kToolSize, kToolSize);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Меню панели"));
}

void PanelToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The arrow and the hover fill both take the caption text colour, so the button matches the
    // caption bar under any colour set.
    const QColor ink = QColorOf(m_panel->HeadFontColor);
    if (m_hover || isDown()) {
        QColor fill = ink;
        // A pressed button gets the stronger tint (alpha 70) and a hovered one a lighter tint
        // (40).
        fill.setAlpha(isDown() ? 70 : 40);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    QPainterPath arrow;
    // The triangle is 8 px wide and 4.5 px tall, points down, and sits one pixel below the middle.
    const double cx = width() / 2.0, cy = height() / 2.0 + 1;
    arrow.moveTo(cx - 4, cy - 2);
    arrow.lineTo(cx + 4, cy - 2);
    arrow.lineTo(cx, cy + 2.5);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(arrow);
}

void PanelToolButton::mousePressEvent(QMouseEvent* e) {
    // Only a left press opens the menu. Other buttons are ignored so they go on to the panel,
    // where a right click brings up its own context menu.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    // The menus act on the panel whose button was pressed last.
    emit pressed();
    // The menu opens under the button's bottom-left corner. m_menu is a QPointer, so a menu
    // already deleted reads as null and nothing opens.
    if (m_menu) m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void PanelToolButton::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}

void PanelToolButton::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

// ---------------------------------------------------------------------------------------------
// TIOPanel

TIOPanel::TIOPanel(IPanelHost* host, QWidget* parent) : QWidget(parent), m_host(host) {
    // Mouse tracking makes mouseMoveEvent run with no button held, which is how the cursor changes
    // over the grip.
    setMouseTracking(true);
    resize(50, 20);
    // A new panel starts at 50×20, 5 px inside the parent's bottom-right corner, clamped to 0 when
    // the parent is smaller.
    if (parent) move(std::max(0, parent->width() - 5 - 50), std::max(0, parent->height() - 5 - 20));
    m_tool = new PanelToolButton(this);
    // The host learns which panel the shared menus act on before mousePressEvent pops the menu up.
    connect(m_tool, &QAbstractButton::pressed, this, [this] {
        if (m_host) m_host->SetMenuPanel(this);
    });
    placeToolButton();
}

TIOPanel::~TIOPanel() = default;

QFont TIOPanel::HeadFont() {
    return arialPt(10, true);
}

// The caption starts right of a single lamp (17 + 5 = 22) or at 5. It leaves 15 + 3 + 2 = 20 px
// for a visible tool button, else 4. Example: width 100 with a lamp gives 100 − 22 − 20 = 58 px.
QRect TIOPanel::HeadTextRect() const {
    const int hx = m_singleLed ? m_singleLed->width() + 5 : 5;
    const int toolRoom = m_tool && m_tool->isVisible() ? kToolSize + kToolMargin + 2 : 4;
    return QRect(hx, 2, std::max(0, width() - hx - toolRoom), 16);
}

// Tries the sizes from largest to smallest and returns the first whose advance fits the room. When
// none fits, 7 pt regular is returned anyway and paintEvent elides the text.
QFont TIOPanel::FittedHeadFont() const {
    const int room = HeadTextRect().width();
    const std::pair<int, bool> sizes[] = {{10, true}, {9, true}, {8, true}, {8, false}, {7, false}};
    for (const auto& [pt, bold] : sizes) {
        const QFont f = arialPt(pt, bold);
        if (QFontMetrics(f).horizontalAdvance(m_headText) <= room) return f;
    }
    return arialPt(7, false);
}

// False means that even the smallest fitted font is too wide, so paintEvent will cut the caption
// with an ellipsis.
bool TIOPanel::HeadTextWhole() const {
    return QFontMetrics(FittedHeadFont()).horizontalAdvance(m_headText) <= HeadTextRect().width();
}
QFont TIOPanel::LedCaptionFont() {
    return arialPt(9, false);
}

void TIOPanel::SetHeadText(const QString& text) {
    m_headText = text;
    update();
}

void TIOPanel::SetPanelText(const QString& text) {
    if (text == m_panelText) return;
    m_panelText = text;
    update();
}

// Changing the view rebuilds the content for the current kind, since a gauge kind shown digitally
// needs labels instead of a gauge.
void TIOPanel::SetTypeViewPanel(TTypeViewPanel view) {
    if (view == m_view) return;
    m_view = view;
    SetIOTypePanel(m_kind);
}

void TIOPanel::removeGauge() {
    delete m_gauge;
    m_gauge = nullptr;
    // −1 marks that there is no gauge; resizeRule reads GaugeStyle to choose its size table.
    GaugeStyle = -1;
}

void TIOPanel::removeLabels() {
    delete m_valueLabel;
    delete m_maxLabel;
    delete m_minLabel;
    m_valueLabel = m_maxLabel = m_minLabel = nullptr;
}

void TIOPanel::removeLeds() {
    for (TIOLED* l : m_leds)
        delete l;
    m_leds.clear();
    delete m_singleLed;
    m_singleLed = nullptr;
}

// Lifts the height cap first so the new minimum never exceeds an old maximum. A maxH of 0 or less
// leaves the height free, and a positive maxH is raised to at least minH. Example: setLimits(100,
// 41, 41) fixes the height at 41.
void TIOPanel::setLimits(int minW, int minH, int maxH) {
    setMaximumSize(QWIDGETSIZE_MAX, maxH > 0 ? maxH : QWIDGETSIZE_MAX);
    setMinimumSize(minW, minH);
    if (maxH > 0) setMaximumHeight(std::max(maxH, minH));
}

void TIOPanel::SetIOTypePanel(TTypeIOPanel kind) {
    if (!m_host || !m_host->PanelEcu()) return; // only a panel on a board builds content
    TECU& ecu = *m_host->PanelEcu();
    m_kind = kind;
    // Item stays null when the ECU has no item of this kind. The caption is still set, so an empty
    // panel names what it would show.
    Item = ecu.FindByKind(kind);
    SetHeadText(ShortCaption(kind));
    if (!Item) return;

    // An item of ValueType 2 becomes one lamp in the caption bar, and the panel is fixed at
    // caption height: 3 + 15 + 3 = 21 px.
    if (Item->ValueType == 2) {
        removeGauge();
        removeLabels();
        removeLeds();
        buildSingleLed();
        const int h = kToolMargin + kToolSize + 3;
        setLimits(100, h, h);
        resize(width(), h);
    }

    GaugeSpec spec;
    // FormOf picks the form and fills spec for gauges. Each branch removes the content the new
    // form does not use before building its own.
    switch (FormOf(kind, &spec)) {
    case PanelForm::Gauge:
        removeLeds();
        // A gauge kind in digital view gets the read-out with min and max labels instead of a
        // dial.
        if (m_view == tpv_Digital) {
            removeGauge();
            buildDigital(true);
            break;
        }
        removeLabels();
        buildGauge(spec);
        break;
    case PanelForm::LedColumn: {
        removeGauge();
        removeLabels();
        removeLeds();
        const auto& bits = LedColumnOf(kind);
        // 25 px for caption and margins plus 18 px per lamp row. Example: four bits give 25 + 72 =
        // 97 px, with the height fixed.
        const int h = 25 + 18 * int(bits.size());
        setLimits(100, h, h);
        resize(width(), h);
        buildLedColumn(bits);
        break;
    }
    case PanelForm::DigitalMinMax:
        removeLeds();
        removeGauge();
        buildDigital(true);
        break;
    case PanelForm::Digital:
        removeGauge();
        removeLabels();
        removeLeds();
        buildDigital(false);
        break;
    default:
        // An item of ValueType 2 can land here, and the lamp built above is then kept.
        if (Item->ValueType != 2) {
            // No content: whatever an earlier kind built goes.
            removeGauge();
            removeLabels();
            removeLeds();
            setLimits(100, 25, 0);
        }
        break;
    }
    // A read-out names its unit in the caption bar; a gauge draws it after its value.
    if (m_valueLabel && !Item->Unit().isEmpty())
        SetHeadText(ShortCaption(kind) + QStringLiteral(", ") + Item->Unit());
    // Colours and layout are re-applied after every rebuild, because fresh labels, lamps and
    // gauges start with default palettes and positions.
    ApplyColourFields();
    resizeRule();
    update();
}

void TIOPanel::buildSingleLed() {
    m_singleLed = new TIOLED(this);
    m_singleLed->move(2, 2);
    m_singleLed->show();
}

// Each lamp carries the ECU item of its own bit, so UpdateValue can light it from BitValue. Rows
// are 18 px apart from y = 22, matching the captions paintEvent draws.
void TIOPanel::buildLedColumn(const std::vector<TTypeIOPanel>& bits) {
    TECU& ecu = *m_host->PanelEcu();
    int top = 22;
    for (TTypeIOPanel bit : bits) {
        auto* led = new TIOLED(this);
        led->Item = ecu.FindByKind(bit);
        led->move(2, top);
        led->show();
        m_leds.push_back(led);
        top += 18;
    }
}

void TIOPanel::buildGauge(const GaugeSpec& spec) {
    removeGauge();
    m_gauge = new TIOGauge(spec.style, this);
    GaugeStyle = spec.style;
    // Fills the area under the caption bar with 3 px margins. std::max(1, …) keeps a tiny panel
    // from giving the gauge a zero or negative size.
    m_gauge->setGeometry(3, 20, std::max(1, width() - 7), std::max(1, height() - 25));
    m_gauge->setScale(spec.scaleMin, spec.scaleMax);
    if (spec.majorTicks > 0) m_gauge->setMajorTicks(spec.majorTicks);
    m_gauge->setValueText(QStringLiteral("0"));
    m_gauge->setUnit(Item ? Item->Unit() : QString());
    m_gauge->setShowMaxMin(m_minMaxShow);
    m_gauge->show();
    if (spec.style == 2) {
        setLimits(150, 150, 800);
    } else {
        setLimits(100, 100, 800);
    }
    // The panel only grows here; one already taller keeps its height.
    if (height() < minimumHeight()) resize(width(), minimumHeight());
}

QLabel* TIOPanel::makeLabel(int x, int y, int pt) {
    auto* l = new QLabel(QStringLiteral("0"), this);
    l->setFont(arialPt(pt, true));
    l->move(x, y);
    l->adjustSize();
    // The labels let mouse presses through, so pressing on the digits still starts a drag of the
    // panel.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->show();
    return l;
}

void TIOPanel::buildDigital(bool withMinMax) {
    // The running values restart at zero, so the first reading after a rebuild is compared with 0.
    LastInt = MinInt = MaxInt = 0;
    LastReal = MinReal = MaxReal = 0;
    removeLabels();
    m_valueLabel = makeLabel(5, 20, 18);
    if (withMinMax) {
        m_minLabel = makeLabel(70, 18, 10);
        m_maxLabel = makeLabel(70, 32, 10);
        m_minLabel->setToolTip(QStringLiteral("MIN"));
        m_maxLabel->setToolTip(QStringLiteral("MAX"));
    }
    // The height ends 2 px under the large value label, which sits at y 20.
    const int h = m_valueLabel->y() + m_valueLabel->height() + 2;
    setLimits(100, h, h);
    resize(width(), h);
    placeMinMaxLabels();
}

void TIOPanel::placeMinMaxLabels() {
    // The small labels sit against the right edge, clear of a long value text.
    if (m_valueLabel) m_valueLabel->adjustSize();
    for (QLabel* l : {m_maxLabel, m_minLabel}) {
        if (!l) continue;
        l->adjustSize();
        // Example: width 150 and a label 40 px wide give x = 100. On a narrow panel the label
        // stops at 70 and may overlap the value.
        const int x = std::max(70, width() - 10 - l->width());
        l->move(x, l == m_maxLabel ? 18 : 18 + l->height());
    }
}

void TIOPanel::ApplyColourFields() {
    // Every label takes LabelColor first, then the max and min labels are overwritten with the
    // pointer colours. The order matters for that reason.
    const QColor label = QColorOf(LabelColor);
    for (QLabel* l : {m_valueLabel, m_maxLabel, m_minLabel}) {
        if (!l) continue;
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, label);
        l->setPalette(pal);
    }
    if (m_maxLabel) {
        QPalette pal = m_maxLabel->palette();
        pal.setColor(QPalette::WindowText, QColorOf(PointerMaxColor));
        m_maxLabel->setPalette(pal);
    }
    if (m_minLabel) {
        QPalette pal = m_minLabel->palette();
        pal.setColor(QPalette::WindowText, QColorOf(PointerMinColor));
        m_minLabel->setPalette(pal);
    }
    // A dark lamp takes the face's tone, so an unlit column does not glare on a dark theme.
    const QColor face = QColorOf(BackColor), line = QColorOf(LineColor);
    // Mixes three parts face with one part line colour. The default face (255,251,240) and line
    // (70,70,70) give (208,205,197).
    const QColor off((face.red() * 3 + line.red()) / 4, (face.green() * 3 + line.green()) / 4,
                     (face.blue() * 3 + line.blue()) / 4);
    for (TIOLED* led : m_leds)
        led->SetOffColor(off);
    if (m_singleLed) m_singleLed->SetOffColor(off);
    if (m_gauge) {
        m_gauge->setColours({QColorOf(BackColor), QColorOf(PointerColor), QColorOf(PointerMaxColor),
                             QColorOf(PointerMinColor), QColorOf(LineColor), label});
    }
    // The tool button is repainted because its ink follows HeadFontColor.
    if (m_tool) m_tool->update();
    update();
}

void TIOPanel::SetMinMaxShow(bool show) {
    // The flag is stored as well, so a gauge that buildGauge makes later starts with it.
    m_minMaxShow = show;
    if (m_gauge) m_gauge->setShowMaxMin(show);
}

void TIOPanel::resizeRule() {
    placeToolButton();
    placeMinMaxLabels();
    if (!m_gauge) return;
    const int w = std::max(1, width() - 7);
    // The gauge height is the smaller of its width and the room under the caption (height − 23),
    // so the dial never gets taller than wide.
    const int h = std::max(1, std::min(w, height() - 23));
    m_gauge->setGeometry(3, 20, w, h);
    const int s = h;
    int vf, tf, hub, ptr;
    // The four sizes passed to setSizes step up with the gauge height. Style 1 keeps the smallest
    // set below 130 px when it has 6 or more major ticks. Example: style 1 at s = 150 with 4 ticks
    // gives 16, 12, 12, 8.
    if (GaugeStyle == 1) {
        if (s < 100 || (s < 130 && m_gauge->majorTicks() >= 6))
            vf = 10, tf = 8, hub = 10, ptr = 6;
        else if (s < 200)
            vf = 16, tf = 12, hub = 12, ptr = 8;
        else if (s < 320)
            vf = 20, tf = 14, hub = 14, ptr = 10;
        else
            vf = 28, tf = 18, hub = 16, ptr = 12;
    } else {
        if (s < 160)
            vf = 16, tf = 8, hub = 10, ptr = 6;
        else if (s < 220)
            vf = 18, tf = 10, hub = 12, ptr = 8;
        else if (s < 320)
            vf = 22, tf = 12, hub = 14, ptr = 10;
        else
            vf = 28, tf = 16, hub = 16, ptr = 12;
    }
    m_gauge->setSizes(vf, tf, hub, ptr);
}

void TIOPanel::placeToolButton() {
    if (m_tool) m_tool->move(width() - kToolMargin - kToolSize, kToolMargin);
}

void TIOPanel::resizeEvent(QResizeEvent*) {
    resizeRule();
    // Runs on every resize, including ones made in code, so the board can grow its scroll area;
    // dragging is reported separately on release.
    if (m_host) m_host->PanelGeometryChanged(this);
}

void TIOPanel::moveEvent(QMoveEvent*) {
    if (m_host) m_host->PanelGeometryChanged(this);
}

// Takes the item's low byte, and for two kinds puts a second register's low byte in bits 8–15. A
// change in either register then changes the stamp. Example: 0x12 and 0x34 give 0x3412.
int32_t TIOPanel::groupStamp() const {
    if (!Item) return 0;
    const TECU* ecu = m_host ? m_host->PanelEcu() : nullptr;
    int32_t v = Item->IntValue & 0xFF;
    if (ecu && m_kind == tio_0x1E) v |= (ecu->Item(tio_0x1F)->IntValue & 0xFF) << 8;
    if (ecu && m_kind == tio_AT__0xA) v |= (ecu->Item(tio_AT__0x8)->IntValue & 0xFF) << 8;
    return v;
}

void TIOPanel::UpdateValue() {
    if (!Item) return;
    switch (Item->ValueType) {
    case 0: {
        // A lamp column (a group kind with no gauge and no read-out) compares the stamp rather
        // than IntValue, so a change in the partner register also refreshes the lamps.
        const bool group = IsGroupKind(m_kind) && !m_gauge && !m_valueLabel;
        const int32_t v = group ? groupStamp() : Item->IntValue;
        // Returns early when the value is unchanged, which makes calling UpdateValue on every poll
        // cheap.
        if (v == LastInt) return;
        LastInt = v;
        if (m_gauge) {
            m_gauge->setPosition(v);
            m_gauge->setValueText(Item->ValueText);
        } else if (m_valueLabel) {
            m_valueLabel->setText(Item->ValueText);
            if (m_minLabel && MinInt > v) {
                MinInt = v;
                m_minLabel->setText(Item->ValueText);
            }
            if (m_maxLabel && MaxInt < v) {
                MaxInt = v;
                m_maxLabel->setText(Item->ValueText);
            }
            placeMinMaxLabels();
        } else if (group) {
            for (TIOLED* led : m_leds)
                if (led->Item && led->Lit() != led->Item->BitValue)
                    led->SetLit(led->Item->BitValue);
        }
        break;
    }
    case 1: {
        const double v = Item->RealValue;
        // Skips a change under 0.05 once the last value is above 0.05. Example: after 10.00, 10.03
        // is skipped and 10.06 is shown. Any reading after a last value at or below 0.05 passes.
        if (LastReal > 0.05 && std::abs(LastReal - v) < 0.05) return;
        LastReal = v;
        if (m_gauge) {
            m_gauge->setPosition(v);
            m_gauge->setValueText(Item->ValueText);
        } else if (m_valueLabel) {
            m_valueLabel->setText(Item->ValueText);
            if (m_minLabel && MinReal > v) {
                MinReal = v;
                m_minLabel->setText(Item->ValueText);
            }
            if (m_maxLabel && MaxReal < v) {
                MaxReal = v;
                m_maxLabel->setText(Item->ValueText);
            }
            placeMinMaxLabels();
        }
        break;
    }
    case 2:
        if (m_singleLed && m_singleLed->Lit() != Item->BitValue)
            m_singleLed->SetLit(Item->BitValue);
        break;
    default:
        break;
    }
}

void TIOPanel::ResetMinMax() {
    if (!Item) return;
    // The labels are rewritten only when all three exist. Min and max restart from the last shown
    // value.
    const bool all = m_valueLabel && m_minLabel && m_maxLabel;
    if (Item->ValueType == 0) {
        MinInt = MaxInt = LastInt;
        if (all) {
            m_maxLabel->setText(Item->ValueText);
            m_minLabel->setText(Item->ValueText);
        }
    } else if (Item->ValueType == 1) {
        MinReal = MaxReal = LastReal;
        if (all) {
            m_maxLabel->setText(Item->ValueText);
            m_minLabel->setText(m_maxLabel->text());
        }
    } else {
        return;
    }
    if (all) placeMinMaxLabels();
    // The gauge's max and min pointers are reset whether or not labels exist.
    if (m_gauge) m_gauge->resetMaxMin();
}

void TIOPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor back = QColorOf(BackColor);
    // The half-pixel inset puts the 1 px frame on whole pixels under antialiasing.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    p.fillRect(rect(), back);
    p.setPen(QPen(QColorOf(FlatBorderColor), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);

    // The size grip is drawn only while the host reports panels as not active.
    const bool active = m_host && m_host->PanelsActive();

    // Caption bar
    p.fillRect(QRect(2, 2, width() - 4, 16), QColorOf(HeadColor));
    const QFont headFont = FittedHeadFont();
    p.setFont(headFont);
    p.setPen(QColorOf(HeadFontColor));
    const QRect headRect = HeadTextRect();
    p.drawText(headRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(headFont).elidedText(m_headText, Qt::ElideRight, headRect.width()));

    // Status text of a panel without data
    if (!m_panelText.isEmpty()) {
        p.setFont(arialPt(9, true));
        p.setPen(QColorOf(LabelColor));
        p.drawText(QRect(5, 22, width() - 10, height() - 24),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_panelText);
    }

    // Captions of the LED column
    if (HasData && IsGroupKind(m_kind)) {
        p.setFont(LedCaptionFont());
        p.setPen(QColorOf(LabelColor));
        int y = 22;
        for (TTypeIOPanel bit : LedColumnOf(m_kind)) {
            p.drawText(QRect(22, y, width() - 26, 17), Qt::AlignLeft | Qt::AlignVCenter,
                       ShortCaption(bit));
            y += 18;
        }
    }

    if (Sizeable) {
        // Size grip: three short diagonals in the bottom-right corner (design mode only).
        if (!active) {
            // A delta of 60 darkens the face colour for the grip. Its three lines sit 4, 7.5 and
            // 11 px from the corner.
            p.setPen(QPen(QColorOf(Shade(BackColor, 20 + 40)), 1.2));
            for (int i = 0; i < 3; ++i) {
                const double o = 4 + 3.5 * i;
                p.drawLine(QPointF(width() - 3.5, height() - 3.5 - o),
                           QPointF(width() - 3.5 - o, height() - 3.5));
            }
        }
        // Corner mark: an L in the bottom-right corner.
        p.setPen(QPen(QColorOf(Shade(FlatBorderColor, 40)), 1));
        p.drawLine(QPointF(width() - 2.5, height() - 10), QPointF(width() - 2.5, height() - 2.5));
        p.drawLine(QPointF(width() - 2.5, height() - 2.5), QPointF(width() - 10, height() - 2.5));
    }
}

bool TIOPanel::inSizeGrip(const QPoint& pt) const {
    return pt.x() >= width() - kGripSize && pt.y() >= height() - kGripSize;
}

void TIOPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // raise puts the panel above overlapping siblings. The start point is global, so the panel
    // moving under the cursor does not disturb the delta.
    raise();
    m_dragStart = e->globalPosition().toPoint();
    m_dragGeometry = geometry();
    // The grip wins over a move when both are allowed. With neither allowed, the press only
    // records the start.
    if (Sizeable && inSizeGrip(e->position().toPoint()))
        m_drag = Drag::Size;
    else if (Movable)
        m_drag = Drag::Move;
    else
        m_drag = Drag::None;
}

void TIOPanel::mouseMoveEvent(QMouseEvent* e) {
    // Each move applies the total delta to the saved geometry rather than adding steps, so the
    // panel does not drift from the cursor.
    const QPoint delta = e->globalPosition().toPoint() - m_dragStart;
    switch (m_drag) {
    case Drag::Move:
        // The position is clamped at the parent's top and left edges only.
        move(std::max(0, m_dragGeometry.x() + delta.x()),
             std::max(0, m_dragGeometry.y() + delta.y()));
        break;
    case Drag::Size:
        // Qt keeps the size within the limits last set by setLimits.
        resize(m_dragGeometry.width() + delta.x(), m_dragGeometry.height() + delta.y());
        break;
    case Drag::None:
        // With no drag under way, mouse tracking lets this show which action a press would start.
        setCursor(Sizeable && inSizeGrip(e->position().toPoint()) ? Qt::SizeFDiagCursor
                  : Movable                                       ? Qt::SizeAllCursor
                                                                  : Qt::ArrowCursor);
        break;
    }
}

void TIOPanel::mouseReleaseEvent(QMouseEvent* e) {
    // A press and release that leave the geometry unchanged are not reported; only a real move or
    // resize tells the host its layout changed.
    const bool dragged = m_drag != Drag::None && geometry() != m_dragGeometry;
    m_drag = Drag::None;
    e->accept();
    if (dragged && m_host) m_host->PanelChangedByUser(this);
}

void TIOPanel::contextMenuEvent(QContextMenuEvent* e) {
    // A right click shows the host's popup menu if one was set, and does nothing otherwise.
    if (m_popup) m_popup->popup(e->globalPos());
}

} // namespace kamet::board
