#include "board/gauge.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace kamet::board {

namespace {

QPointF polar(QPointF c, double r, double deg) {
    const double a = qDegreesToRadians(deg);
    return {c.x() + r * std::cos(a), c.y() - r * std::sin(a)};
}

QString tickLabel(double v) {
    if (std::abs(v - std::round(v)) < 1e-9) return QString::number(qint64(std::llround(v)));
    return QString::number(v, 'g', 4);
}

} // namespace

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
    f.setPixelSize(std::max(7, int(std::lround(px))));
    return f;
}

void TIOGauge::setScale(double minimum, double maximum) {
    if (maximum <= minimum) maximum = minimum + 1;
    m_min = minimum;
    m_max = maximum;
    m_cacheValid = false;
    update();
}

void TIOGauge::setMajorTicks(int count) {
    m_major = std::clamp(count, 2, 50);
    m_cacheValid = false;
    update();
}

void TIOGauge::setMinorTicks(int count) {
    m_minor = std::clamp(count, 0, 20);
    m_cacheValid = false;
    update();
}

void TIOGauge::setPosition(double value) {
    if (!std::isfinite(value)) return;
    const bool changed = value != m_position;
    m_position = value;
    if (value > m_curMax) m_curMax = value;
    if (value < m_curMin) m_curMin = value;
    if (changed) update();
}

void TIOGauge::resetMaxMin() {
    m_curMax = m_curMin = m_position;
    update();
}

void TIOGauge::setLimitsPreview(bool on) {
    if (on == m_limitsPreview) return;
    m_limitsPreview = on;
    update();
}

std::optional<std::pair<double, double>> TIOGauge::shownMaxMin() const {
    if (m_limitsPreview) return std::pair{m_max, m_min};
    if (m_showMaxMin) return std::pair{m_curMax, m_curMin};
    return std::nullopt;
}

void TIOGauge::setShowMaxMin(bool show) {
    if (show == m_showMaxMin) return;
    m_showMaxMin = show;
    update();
}

void TIOGauge::setValueText(const QString& text) {
    if (text == m_valueText) return;
    m_valueText = text;
    update();
}

void TIOGauge::setSizes(int valuePt, int tickPt, int hub, int pointer) {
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
    const double f = std::clamp((value - m_min) / (m_max - m_min), 0.0, 1.0);
    return startAngle() - arcRange() * f;
}

void TIOGauge::resizeEvent(QResizeEvent*) {
    m_cacheValid = false;
}

TIOGauge::Geometry TIOGauge::dialGeometry() const {
    Geometry g;
    const double side = std::max(20, std::min(width(), height()));
    g.k = std::clamp(side / 150.0, 0.7, 3.0);
    g.centre = QPointF(width() / 2.0, side / 2.0);
    g.outer = side / 2.0 - 1.5;
    g.arc = g.outer - 8 * g.k;
    return g;
}

void TIOGauge::renderBackground() {
    const qreal dpr = devicePixelRatioF();
    m_cache = QPixmap(QSize(std::max(1, width()), std::max(1, height())) * dpr);
    m_cache.setDevicePixelRatio(dpr);
    m_cache.fill(Qt::transparent);
    QPainter p(&m_cache);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Geometry g = dialGeometry();
    const double k = g.k;
    const QColor tick = m_colours.ticks;

    // Scale: the arc (style 2), major ticks inward, minor ticks (outside the arc on style 2).
    if (m_style == 2) {
        p.setPen(QPen(tick, std::max(1.0, 1.4 * k), Qt::SolidLine, Qt::FlatCap));
        const QRectF r(g.centre.x() - g.arc, g.centre.y() - g.arc, 2 * g.arc, 2 * g.arc);
        p.drawArc(r, int(startAngle() * 16), int(-arcRange() * 16));
    }
    const double majLen = (m_style == 2 ? 10 : 9) * k;
    const double minLen = (m_style == 2 ? 5 : 4.5) * k;
    const double tickOuter = m_style == 2 ? g.arc : g.outer - 2 * k;
    const int segments = m_major - 1;
    QPen majorPen(tick, std::max(1.2, 2.0 * k), Qt::SolidLine, Qt::FlatCap);
    QPen minorPen(tick, std::max(0.8, 1.0 * k), Qt::SolidLine, Qt::FlatCap);
    for (int i = 0; i <= segments; ++i) {
        const double a = startAngle() - arcRange() * i / segments;
        p.setPen(majorPen);
        p.drawLine(polar(g.centre, tickOuter - majLen, a), polar(g.centre, tickOuter, a));
        if (i == segments) break;
        p.setPen(minorPen);
        for (int j = 1; j <= m_minor; ++j) {
            const double am = a - arcRange() / segments * j / (m_minor + 1);
            if (m_style == 2)
                p.drawLine(polar(g.centre, g.arc, am), polar(g.centre, g.arc + minLen, am));
            else
                p.drawLine(polar(g.centre, tickOuter - minLen, am), polar(g.centre, tickOuter, am));
        }
    }

    // Tick labels inside the ticks, centred on their radius.
    const QFont lf = fontPt(m_tickPt, g.arc * (m_style == 2 ? 0.17 : 0.2));
    p.setFont(lf);
    p.setPen(m_colours.labels);
    const QFontMetricsF fm(lf);
    const double labelGap = (m_style == 2 ? 4 : 3) * k;
    for (int i = 0; i <= segments; ++i) {
        const double v = m_min + (m_max - m_min) * i / segments;
        const double a = startAngle() - arcRange() * i / segments;
        const QString t = tickLabel(v);
        const QSizeF ts(fm.horizontalAdvance(t), fm.ascent() + fm.descent());
        // Push the label in by the part of its box that faces the tick.
        const double rad = qDegreesToRadians(a);
        const double reach =
            std::abs(std::cos(rad)) * ts.width() / 2 + std::abs(std::sin(rad)) * ts.height() / 2;
        const QPointF c = polar(g.centre, tickOuter - majLen - labelGap - reach, a);
        p.drawText(QRectF(c.x() - ts.width() / 2, c.y() - ts.height() / 2, ts.width(), ts.height()),
                   Qt::AlignCenter, t);
    }
    m_cacheValid = true;
}

void TIOGauge::paintEvent(QPaintEvent*) {
    if (width() < 10 || height() < 10) return;
    if (!m_cacheValid || m_cache.devicePixelRatio() != devicePixelRatioF()) renderBackground();
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Geometry g = dialGeometry();
    const double k = g.k;

    // Value text: top left on style 1, bottom centre (in the gap of the arc) on style 2.
    const QFont vf = fontPt(m_valuePt, g.arc * (m_style == 2 ? 0.3 : 0.36));
    p.setFont(vf);
    p.setPen(m_colours.labels);
    if (m_style == 2) {
        const QFontMetricsF fm(vf);
        const double y = g.centre.y() + g.arc * 0.72;
        p.drawText(QRectF(0, y - fm.ascent() / 2 - fm.descent(), width(), fm.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter, m_valueText);
    } else {
        p.drawText(QRectF(4, 0, width() - 4, QFontMetricsF(vf).height()),
                   Qt::AlignLeft | Qt::AlignTop, m_valueText);
    }

    // Maximum and minimum pointers: small triangles on the rim, pointing at the scale.
    if (const auto extremes = shownMaxMin()) {
        const double size = 7 * k;
        const double tip = (m_style == 2 ? g.arc + 1 : g.outer - 2 * k);
        auto marker = [&](double value, const QColor& c) {
            const double a = angleFor(value);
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
        marker(extremes->second, m_colours.pointerMin);
        marker(extremes->first, m_colours.pointerMax);
    }

    // Pointer: a tapered needle from a short tail through the hub to just short of the ticks.
    const double a = angleFor(m_position);
    const double len = (m_style == 2 ? g.arc - 3 * k : g.outer - 5 * k);
    const double half = std::max(1.5, m_pointer / 2.0 * std::max(1.0, k * 0.8));
    QPainterPath needle;
    needle.moveTo(polar(g.centre, len, a));
    needle.lineTo(polar(g.centre, half, a + 90));
    needle.lineTo(polar(g.centre, m_hub * 0.9, a + 180));
    needle.lineTo(polar(g.centre, half, a - 90));
    needle.closeSubpath();
    p.setPen(QPen(m_colours.pointer.darker(140), 0.8));
    p.setBrush(m_colours.pointer);
    p.drawPath(needle);

    // Hub with a soft highlight, so it reads as a cap over the needle.
    const double hr = m_hub / 2.0 * std::max(1.0, k * 0.8);
    QRadialGradient grad(g.centre - QPointF(hr / 3, hr / 3), hr * 1.4);
    grad.setColorAt(0, m_colours.pointer.lighter(170));
    grad.setColorAt(1, m_colours.pointer.darker(120));
    p.setBrush(grad);
    p.setPen(QPen(m_colours.pointer.darker(160), 0.8));
    p.drawEllipse(g.centre, hr, hr);
}

} // namespace kamet::board
