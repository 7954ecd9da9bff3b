/*
 * Draws a round dial gauge in one of two styles: a scale of major and minor ticks with number
 * labels, a needle for the current value, optional max/min marker triangles, a hub, and a text
 * read-out with its unit. Setters store a value and call update(); the setters that change the
 * scale's look also clear m_cacheValid. On paint, the scale is drawn once into a transparent
 * pixmap at the device's pixel ratio and reused until it goes stale. The read-out, pointers and
 * hub are drawn over it on every paint. scaleLayout lists every stroke and label box, and
 * placeValue searches that list for a spot and font size where the read-out touches none of them.
 */
#include "board/gauge.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace kamet::board {

namespace {

// Angles are in degrees, counter-clockwise from the positive x axis. The sine is subtracted
// because screen y grows downward, so 90° points straight up from the centre.
QPointF polar(QPointF c, double r, double deg) {
    const double a = qDegreesToRadians(deg);
    return {c.x() + r * std::cos(a), c.y() - r * std::sin(a)};
}

// Whole numbers (within 1e-9) print with no decimals and others with up to four significant
// digits: 20.0000000001 gives 20, 2.5 gives 2.5 and 1/3 gives 0.3333.
QString tickLabel(double v) {
    if (std::abs(v - std::round(v)) < 1e-9) return QString::number(qint64(std::llround(v)));
    return QString::number(v, 'g', 4);
}

} // namespace

// Any style other than 2 becomes 1. Style 2 sets its own major tick count and read-out size here,
// while style 1 keeps the class defaults.
TIOGauge::TIOGauge(int style, QWidget* parent) : QWidget(parent), m_style(style == 2 ? 2 : 1) {
    setAttribute(Qt::WA_NoSystemBackground); // the panel face shows through: no face of its own
    m_colours = {QColor(240, 251, 255), QColor(145, 98, 0), Qt::red,
                 QColor(0, 128, 128),   QColor(70, 70, 70), Qt::black};
    if (m_style == 2) {
        m_major = 9;
        m_valuePt = 16;
    }
}

QFont TIOGauge::fontPt(int pt, double capPx) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setBold(true);
    // Points of a 96-dpi screen, given as pixels so the look does not depend on the platform's
    // idea of the screen resolution; the pixel ratio still scales it. The cap keeps the text
    // inside a small dial, whatever size the resize rule asked for.
    double px = pt * 96.0 / 72.0;
    if (capPx > 0) px = std::min(px, capPx);
    // For example, 10 pt gives 13.33 px, which rounds to 13, and a cap of 9.5 gives 10. The result
    // is never under 7 px.
    f.setPixelSize(std::max(7, int(std::lround(px))));
    return f;
}

void TIOGauge::setScale(double minimum, double maximum) {
    // An empty or inverted range is made one unit wide, so angleFor and the tick values never
    // divide by zero: setScale(5, 5) gives 5..6.
    if (maximum <= minimum) maximum = minimum + 1;
    m_min = minimum;
    m_max = maximum;
    m_cacheValid = false;
    update();
}

void TIOGauge::setMajorTicks(int count) {
    // At least two major ticks keeps scaleLayout's segment count (m_major − 1) at one or more,
    // since that count is a divisor.
    m_major = std::clamp(count, 2, 50);
    m_cacheValid = false;
    update();
}

void TIOGauge::setMinorTicks(int count) {
    // Zero minor ticks is allowed. The inner loops of scaleLayout and paintScale then add and draw
    // none.
    m_minor = std::clamp(count, 0, 20);
    m_cacheValid = false;
    update();
}

void TIOGauge::setPosition(double value) {
    // NaN and infinities are dropped, leaving the needle and the extremes as they were. The
    // extremes follow every accepted value, but only a new position repaints.
    if (!std::isfinite(value)) return;
    const bool changed = value != m_position;
    m_position = value;
    if (value > m_curMax) m_curMax = value;
    if (value < m_curMin) m_curMin = value;
    if (changed) update();
}

void TIOGauge::resetMaxMin() {
    // Both extremes collapse onto the current position, so the markers sit under the needle until
    // it moves.
    m_curMax = m_curMin = m_position;
    update();
}

void TIOGauge::setLimitsPreview(bool on) {
    if (on == m_limitsPreview) return;
    m_limitsPreview = on;
    update();
}

std::optional<std::pair<double, double>> TIOGauge::shownMaxMin() const {
    // The pair is (maximum, minimum). The limits preview takes precedence over the tracked
    // extremes and shows the scale ends, even while max/min display is off.
    if (m_limitsPreview) return std::pair{m_max, m_min};
    if (m_showMaxMin) return std::pair{m_curMax, m_curMin};
    return std::nullopt;
}

void TIOGauge::setShowMaxMin(bool show) {
    if (show == m_showMaxMin) return;
    m_showMaxMin = show;
    update();
}

// The text alone does not invalidate the cache, because layoutFor checks at paint time whether it
// still fits the cached read-out box.
void TIOGauge::setValueText(const QString& text) {
    if (text == m_valueText) return;
    m_valueText = text;
    update();
}

void TIOGauge::setUnit(const QString& unit) {
    if (unit == m_unit) return;
    m_unit = unit;
    // The read-out's place is fitted to a text with the unit.
    m_cacheValid = false;
    update();
}

QString TIOGauge::shownText() const {
    return withUnit(m_valueText);
}

QString TIOGauge::withUnit(const QString& text) const {
    // No space is added when either part is empty, so a blank read-out stays blank instead of
    // showing the unit alone.
    return m_unit.isEmpty() || text.isEmpty() ? text : text + QLatin1Char(' ') + m_unit;
}

void TIOGauge::setSizes(int valuePt, int tickPt, int hub, int pointer) {
    // Unchanged sizes skip a rebuild of the cached face.
    if (valuePt == m_valuePt && tickPt == m_tickPt && hub == m_hub && pointer == m_pointer) return;
    m_valuePt = valuePt;
    m_tickPt = tickPt;
    m_hub = hub;
    m_pointer = pointer;
    m_cacheValid = false;
    update();
}

void TIOGauge::setColours(const Colours& c) {
    m_colours = c;
    m_cacheValid = false;
    update();
}

double TIOGauge::angleFor(double value) const {
    // The value's fraction of the scale, clamped to 0..1, sweeps clockwise from startAngle over
    // arcRange, so values past either end pin the needle there. On a 0..100 scale, 25 gives
    // startAngle − arcRange/4.
    const double f = std::clamp((value - m_min) / (m_max - m_min), 0.0, 1.0);
    return startAngle() - arcRange() * f;
}

void TIOGauge::resizeEvent(QResizeEvent*) {
    // This only marks the face stale; the next paint redraws it at the new size.
    m_cacheValid = false;
}

TIOGauge::Geometry TIOGauge::dialGeometry() const {
    Geometry g;
    // The dial fits the smaller side (never under 20 px), is centred horizontally and sits at the
    // top. In a 150×200 widget, side 150 gives k 1, centre (75, 75), outer 73.5 and arc 65.5, and
    // k scales every length within 0.7..3.
    const double side = std::max(20, std::min(width(), height()));
    g.k = std::clamp(side / 150.0, 0.7, 3.0);
    g.centre = QPointF(width() / 2.0, side / 2.0);
    g.outer = side / 2.0 - 1.5;
    g.arc = g.outer - 8 * g.k;
    return g;
}

TIOGauge::Layout TIOGauge::scaleLayout() const {
    Layout l;
    const Geometry g = dialGeometry();
    const double k = g.k;
    // This equals the major-tick pen width in paintScale, and placeValue uses half of it in its
    // margin.
    l.strokeWidth = std::max(1.2, 2.0 * k);

    // Scale: the arc (style 2), major ticks inward, minor ticks (outside the arc on style 2).
    if (m_style == 2) {
        // The arc is also stored as 56 short chords so placeValue can test the read-out against
        // it. paintScale draws the arc itself with drawArc and skips these chords.
        const int pieces = 56;
        for (int i = 0; i < pieces; ++i) {
            const double a0 = startAngle() - arcRange() * i / pieces;
            const double a1 = startAngle() - arcRange() * (i + 1) / pieces;
            l.strokes.emplace_back(polar(g.centre, g.arc, a0), polar(g.centre, g.arc, a1));
        }
    }
    const double majLen = (m_style == 2 ? 10 : 9) * k;
    const double minLen = (m_style == 2 ? 5 : 4.5) * k;
    const double tickOuter = m_style == 2 ? g.arc : g.outer - 2 * k;
    // Strokes are appended in a fixed order, each major tick followed by its minor ticks, with
    // none after the last major tick; paintScale indexes the minor ticks by this order. With 9
    // majors and 4 minors, style 2 holds 56 + 9 + 32 strokes.
    const int segments = m_major - 1;
    for (int i = 0; i <= segments; ++i) {
        const double a = startAngle() - arcRange() * i / segments;
        l.strokes.emplace_back(polar(g.centre, tickOuter - majLen, a),
                               polar(g.centre, tickOuter, a));
        if (i == segments) break;
        for (int j = 1; j <= m_minor; ++j) {
            // Minor ticks split each segment into m_minor + 1 equal parts; with 4 minors they fall
            // at 1/5 to 4/5 of the segment.
            const double am = a - arcRange() / segments * j / (m_minor + 1);
            if (m_style == 2)
                l.strokes.emplace_back(polar(g.centre, g.arc, am),
                                       polar(g.centre, g.arc + minLen, am));
            else
                l.strokes.emplace_back(polar(g.centre, tickOuter - minLen, am),
                                       polar(g.centre, tickOuter, am));
        }
    }

    // Tick labels inside the ticks, centred on their radius.
    const QFont lf = fontPt(m_tickPt, g.arc * (m_style == 2 ? 0.17 : 0.2));
    // The label font is capped to a fraction of the arc radius. paintScale must build the same
    // font, because the label boxes are measured with it here.
    const QFontMetricsF fm(lf);
    const double labelGap = (m_style == 2 ? 4 : 3) * k;
    for (int i = 0; i <= segments; ++i) {
        // Labels run evenly from m_min to m_max: 0..80 with 9 majors gives 0, 10, …, 80.
        const double v = m_min + (m_max - m_min) * i / segments;
        const double a = startAngle() - arcRange() * i / segments;
        const QString t = tickLabel(v);
        const QSizeF ts(fm.horizontalAdvance(t), fm.ascent() + fm.descent());
        // Push the label in by the part of its box that faces the tick.
        const double rad = qDegreesToRadians(a);
        // reach is how far the box extends toward the tick along the radius: half its width for a
        // label at the side, half its height for one at the top.
        const double reach =
            std::abs(std::cos(rad)) * ts.width() / 2 + std::abs(std::sin(rad)) * ts.height() / 2;
        const QPointF c = polar(g.centre, tickOuter - majLen - labelGap - reach, a);
        l.labels.emplace_back(c.x() - ts.width() / 2, c.y() - ts.height() / 2, ts.width(),
                              ts.height());
        l.labelTexts.push_back(t);
    }

    // The hub grows with the dial only above k 1.25: m_hub 10 at k 2 gives a radius of 5 × 1.6 =
    // 8.
    const double hr = m_hub / 2.0 * std::max(1.0, k * 0.8);
    l.hub = QRectF(g.centre.x() - hr, g.centre.y() - hr, 2 * hr, 2 * hr);
    return l;
}

namespace {

// The test is true when either end lies in the rectangle or the segment crosses one of its edges.
// A segment wholly inside is caught by the first check.
bool segmentTouches(const QLineF& s, const QRectF& r) {
    if (r.contains(s.p1()) || r.contains(s.p2())) return true;
    const QLineF edges[] = {{r.topLeft(), r.topRight()},
                            {r.topRight(), r.bottomRight()},
                            {r.bottomRight(), r.bottomLeft()},
                            {r.bottomLeft(), r.topLeft()}};
    for (const QLineF& e : edges)
        if (s.intersects(e, nullptr) == QLineF::BoundedIntersection) return true;
    return false;
}

bool circleTouches(const QRectF& circleBox, const QRectF& r) {
    const QPointF c = circleBox.center();
    const double rad = circleBox.width() / 2;
    // dx and dy are the distances from the circle's centre to the nearest point of the rectangle,
    // zero along an axis where the centre lies within it. The shapes touch when that point is
    // strictly inside the circle.
    const double dx = std::max({r.left() - c.x(), 0.0, c.x() - r.right()});
    const double dy = std::max({r.top() - c.y(), 0.0, c.y() - r.bottom()});
    return dx * dx + dy * dy < rad * rad;
}

} // namespace

void TIOGauge::placeValue(Layout& l, const QString& text) const {
    const Geometry g = dialGeometry();
    // An empty read-out is sized as "0", so it still gets a box.
    const QString sample = text.isEmpty() ? QStringLiteral("0") : text;
    // Strokes are stored as centre lines, so the margin adds half a stroke's width.
    const double margin = 1.5 + l.strokeWidth / 2;
    auto clearAt = [&](const QRectF& box) {
        // A box must lie wholly inside the widget, keep the margin from every label box and
        // stroke, and clear the hub circle grown by 2 px.
        if (box.left() < 0 || box.top() < 0 || box.right() > width() || box.bottom() > height())
            return false;
        const QRectF wide = box.adjusted(-margin, -margin, margin, margin);
        for (const QRectF& lb : l.labels)
            if (lb.intersects(wide)) return false;
        for (const QLineF& s : l.strokes)
            if (segmentTouches(s, wide)) return false;
        return !circleTouches(l.hub.adjusted(-2, -2, 2, 2), box);
    };
    // Where the text would like to sit: its box's centre below the hub, in the scale's gap.
    const double preferred = g.centre.y() + g.arc * (m_style == 2 ? 0.72 : 0.6);
    // Sizes are tried from the capped start size down to 7 px, one pixel at a time. The first size
    // that fits anywhere wins, so the read-out is as large as the room allows.
    const int startPx = fontPt(m_valuePt, g.arc * (m_style == 2 ? 0.3 : 0.36)).pixelSize();
    for (int px = std::max(startPx, 7); px >= 7; --px) {
        QFont f = fontPt(m_valuePt);
        f.setPixelSize(px);
        const QFontMetricsF fm(f);
        const QSizeF ts(fm.horizontalAdvance(sample) + 2, fm.ascent() + fm.descent());
        // Style 1 keeps its read-out in the top left corner when the corner has room for it.
        if (m_style == 1) {
            const QRectF corner(4, 0, ts.width(), ts.height());
            if (clearAt(corner)) {
                l.valueFont = f;
                l.value = corner;
                return;
            }
        }
        // Outside style 1's corner, the box is always centred horizontally and only its top
        // varies, from 2 px under the hub to the widget's bottom edge.
        const double x = g.centre.x() - ts.width() / 2;
        const double lowest = l.hub.bottom() + 2;
        const double highest = height() - ts.height();
        std::vector<double> tops;
        for (double top = lowest; top <= highest; top += 1)
            tops.push_back(top);
        // Tops nearest the preferred centre are tried first, and stable_sort keeps the upper of
        // two equally distant tops ahead. With k 1 and arc 65.5 on style 1, the preferred centre
        // is at 75 + 39.3 = 114.3.
        std::stable_sort(tops.begin(), tops.end(), [&](double a, double b) {
            return std::abs(a + ts.height() / 2 - preferred) <
                   std::abs(b + ts.height() / 2 - preferred);
        });
        for (double top : tops) {
            const QRectF box(x, top, ts.width(), ts.height());
            if (clearAt(box)) {
                l.valueFont = f;
                l.value = box;
                return;
            }
        }
    }
    // Nowhere clear even at the smallest size: the smallest size at the preferred place.
    QFont f = fontPt(m_valuePt);
    f.setPixelSize(7);
    const QFontMetricsF fm(f);
    const QSizeF ts(fm.horizontalAdvance(sample) + 2, fm.ascent() + fm.descent());
    l.valueFont = f;
    l.value =
        QRectF(g.centre.x() - ts.width() / 2, preferred - ts.height() / 2, ts.width(), ts.height());
    // clear stays false, recording that no place free of the scale was found.
    l.clear = false;
}

namespace {

// The widest number the read-out usually shows: a scale end with one decimal.
QString sampleValue(double lo, double hi) {
    // tickLabel always writes '.', so checking for '.' tells whether a decimal was printed; the
    // appended point is the locale's. The longer end wins, the lower end on a tie, so -50..50
    // gives -50 plus the point and 0.
    const QString point = QLocale().decimalPoint();
    QString a = tickLabel(lo), b = tickLabel(hi);
    if (!a.contains(QLatin1Char('.'))) a += point + QLatin1Char('0');
    if (!b.contains(QLatin1Char('.'))) b += point + QLatin1Char('0');
    return a.size() >= b.size() ? a : b;
}

} // namespace

TIOGauge::Layout TIOGauge::layoutFor(const QString& value) const {
    // The scale's part of the layout is worked out once per cached face, not on every paint.
    Layout l = m_cacheValid ? m_layout : scaleLayout();
    const QString text = withUnit(value);
    const QString sample = withUnit(sampleValue(m_min, m_max));
    // The value box is placed again only when there is no cached box, or when the text with its
    // unit, plus 2 px, is wider than that box; otherwise the cached font and box are reused. A new
    // placement fits whichever of the text and the sample is wider in the uncapped value font.
    if (!m_cacheValid || m_layout.value.isEmpty() ||
        QFontMetricsF(m_layout.valueFont).horizontalAdvance(text) + 2 > m_layout.value.width()) {
        const QFontMetricsF fm(fontPt(m_valuePt));
        placeValue(l, fm.horizontalAdvance(text) > fm.horizontalAdvance(sample) ? text : sample);
    } else {
        l.valueFont = m_layout.valueFont;
        l.value = m_layout.value;
        l.clear = m_layout.clear;
    }
    return l;
}

void TIOGauge::paintScale(QPainter& p, const Layout& l) const {
    const Geometry g = dialGeometry();
    const double k = g.k;
    const QColor tick = m_colours.ticks;
    if (m_style == 2) {
        // drawArc takes sixteenths of a degree, and the negative span runs clockwise, the same way
        // angleFor sweeps.
        p.setPen(QPen(tick, std::max(1.0, 1.4 * k), Qt::SolidLine, Qt::FlatCap));
        const QRectF r(g.centre.x() - g.arc, g.centre.y() - g.arc, 2 * g.arc, 2 * g.arc);
        p.drawArc(r, int(startAngle() * 16), int(-arcRange() * 16));
    }
    const double majLen = (m_style == 2 ? 10 : 9) * k;
    const double tickOuter = m_style == 2 ? g.arc : g.outer - 2 * k;
    const int segments = m_major - 1;
    QPen majorPen(tick, std::max(1.2, 2.0 * k), Qt::SolidLine, Qt::FlatCap);
    QPen minorPen(tick, std::max(0.8, 1.0 * k), Qt::SolidLine, Qt::FlatCap);
    // Major ticks are drawn from the same geometry as in scaleLayout rather than from the stored
    // strokes.
    for (int i = 0; i <= segments; ++i) {
        const double a = startAngle() - arcRange() * i / segments;
        p.setPen(majorPen);
        p.drawLine(polar(g.centre, tickOuter - majLen, a), polar(g.centre, tickOuter, a));
    }
    // The minor ticks are the strokes after the arc pieces and the major ticks.
    p.setPen(minorPen);
    // On style 2, idx starts past the 56 arc chords and then steps over each major tick, following
    // the order scaleLayout appended them in.
    const size_t arcPieces = m_style == 2 ? 56 : 0;
    size_t idx = arcPieces;
    for (int i = 0; i <= segments; ++i) {
        ++idx; // the major tick
        if (i == segments) break;
        for (int j = 1; j <= m_minor; ++j)
            p.drawLine(l.strokes[idx++]);
    }
    // This is the same font and cap as in scaleLayout, so each text fits the box measured for it.
    const QFont lf = fontPt(m_tickPt, g.arc * (m_style == 2 ? 0.17 : 0.2));
    p.setFont(lf);
    p.setPen(m_colours.labels);
    for (size_t i = 0; i < l.labels.size(); ++i)
        p.drawText(l.labels[i], Qt::AlignCenter, l.labelTexts[i]);
}

void TIOGauge::renderBackground(qreal ratio) {
    // The pixmap covers device pixels, at least one logical pixel each way. With the ratio set on
    // it, painting uses the widget's logical coordinates, and the transparent fill lets the panel
    // show through.
    m_cache = QPixmap(QSize(int(std::ceil(std::max(1, width()) * ratio)),
                            int(std::ceil(std::max(1, height()) * ratio))));
    m_cache.setDevicePixelRatio(ratio);
    m_cache.fill(Qt::transparent);
    QPainter p(&m_cache);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    m_layout = scaleLayout();
    // The cached read-out box is sized for the widest usual value rather than the current text, so
    // ordinary text updates keep using it.
    placeValue(m_layout, withUnit(sampleValue(m_min, m_max)));
    // Only the scale goes into the cache; the read-out, pointers and hub are drawn on every paint.
    paintScale(p, m_layout);
    m_cacheValid = true;
}

void TIOGauge::paintEvent(QPaintEvent*) {
    if (width() < 10 || height() < 10) return;
    QPainter p(this);
    // The face is cached at the device pixels it covers: the screen's pixel ratio, times the
    // board's scale when the board is drawn fitted to the window. A cache made at another
    // ratio would be a stretched picture, so a new ratio makes it again.
    const QTransform& device = p.deviceTransform();
    // The square root of the determinant is the transform's uniform scale: scaling both axes by
    // 1.5 gives determinant 2.25 and a ratio of 1.5. The result is never below the screen's own
    // ratio.
    const qreal ratio = std::max(std::sqrt(std::abs(device.determinant())), devicePixelRatioF());
    if (!m_cacheValid || std::abs(m_cache.devicePixelRatio() - ratio) > 1e-6)
        renderBackground(ratio);
    // At a fractional scale the gauge may start between two device pixels: the face is put on
    // whole pixels, as it was drawn, instead of being resampled.
    const QPointF origin = device.map(QPointF(0, 0));
    // An origin at x 10.4 device pixels gives a shift of −0.4. It is divided by the ratio because
    // the translation is given in logical units.
    const QPointF snap(std::round(origin.x()) - origin.x(), std::round(origin.y()) - origin.y());
    // save and restore keep this shift off the parts drawn next.
    p.save();
    p.translate(snap / ratio);
    p.drawPixmap(0, 0, m_cache);
    p.restore();
    // The scale is left out here because it is already in the cached face.
    paintParts(p, ValuePart | PointersPart | HubPart);
}

void TIOGauge::paintParts(QPainter& p, int parts) const {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Geometry g = dialGeometry();
    const Layout l = layoutFor(m_valueText);
    // With ScalePart, the scale is painted directly from the layout, without the cached face.
    if (parts & ScalePart) paintScale(p, l);

    if (parts & ValuePart) {
        p.setFont(l.valueFont);
        p.setPen(m_colours.labels);
        p.drawText(l.value, Qt::AlignCenter, shownText());
    }

    if (parts & PointersPart) paintPointers(p);
    if (!(parts & HubPart)) return;

    // Hub with a soft highlight, so it reads as a cap over the needle.
    const double hr = l.hub.width() / 2;
    // The gradient's centre sits up and left of the hub's centre by a third of its radius, so the
    // hub is lighter there and darker toward the lower right.
    QRadialGradient grad(g.centre - QPointF(hr / 3, hr / 3), hr * 1.4);
    grad.setColorAt(0, m_colours.pointer.lighter(170));
    grad.setColorAt(1, m_colours.pointer.darker(120));
    p.setBrush(grad);
    p.setPen(QPen(m_colours.pointer.darker(160), 0.8));
    p.drawEllipse(g.centre, hr, hr);
}

void TIOGauge::paintPointers(QPainter& p) const {
    const Geometry g = dialGeometry();
    const double k = g.k;
    // Maximum and minimum pointers: small triangles on the rim, pointing at the scale.
    if (const auto extremes = shownMaxMin()) {
        const double size = 7 * k;
        // On style 2 the triangle sits just outside the arc, its point touching the arc. On style
        // 1 it lies over the ticks, with its point at tip − size and its base 1 px past tip.
        const double tip = (m_style == 2 ? g.arc + 1 : g.outer - 2 * k);
        auto marker = [&](double value, const QColor& c) {
            const double a = angleFor(value);
            // da is half the base width as an angle: half the size over the base radius, in
            // degrees.
            const double da = qRadiansToDegrees(size / 2 / (tip + size));
            QPolygonF tri;
            tri << polar(g.centre, tip, a) << polar(g.centre, tip + size, a + da)
                << polar(g.centre, tip + size, a - da);
            if (m_style != 2) {
                tri.clear();
                tri << polar(g.centre, tip - size, a)
                    << polar(g.centre, tip + 1, a + qRadiansToDegrees(size / 2 / tip))
                    << polar(g.centre, tip + 1, a - qRadiansToDegrees(size / 2 / tip));
            }
            p.setPen(QPen(c.darker(130), 0.8));
            p.setBrush(c);
            p.drawPolygon(tri);
        };
        // The minimum marker is drawn first, so the maximum lies on top where the two meet.
        marker(extremes->second, m_colours.pointerMin);
        marker(extremes->first, m_colours.pointerMax);
    }

    // Pointer: a tapered needle from a short tail through the hub to just short of the ticks.
    const double a = angleFor(m_position);
    const double len = (m_style == 2 ? g.arc - 3 * k : g.outer - 5 * k);
    // half is the needle's half-width at the hub, never under 1.5 px: pointer 6 at k 2 gives 3 ×
    // 1.6 = 4.8.
    const double half = std::max(1.5, m_pointer / 2.0 * std::max(1.0, k * 0.8));
    QPainterPath needle;
    needle.moveTo(polar(g.centre, len, a));
    // The needle is a kite: its tip at len, its sides at half perpendicular to it at the centre,
    // and its tail 0.9 × m_hub behind the centre.
    needle.lineTo(polar(g.centre, half, a + 90));
    needle.lineTo(polar(g.centre, m_hub * 0.9, a + 180));
    needle.lineTo(polar(g.centre, half, a - 90));
    needle.closeSubpath();
    p.setPen(QPen(m_colours.pointer.darker(140), 0.8));
    p.setBrush(m_colours.pointer);
    p.drawPath(needle);
}

} // namespace kamet::board
