#include "board/boardchart.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kamet::board {

namespace {

constexpr int kTick = 4;   // length of the scale ticks
constexpr int kGap = 3;    // between a tick and its label
constexpr int kMargin = 3; // around the whole chart

// The smallest of 1, 2, 2.5, 5 times a power of ten that is not below raw.
double niceStep(double raw) {
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * p >= raw * (1 - 1e-9)) return m * p;
    return 10 * p;
}

// Decimals that tell the ticks of this step apart, no more.
int decimalsFor(double step) {
    int d = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    const double mant = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    if (std::abs(mant - 2.5) < 1e-6) ++d;
    return std::min(d, 6);
}

QString label(double v, int decimals) {
    if (std::abs(v) < 1e-12) v = 0; // no "-0"
    return QString::number(v, 'f', decimals);
}

struct Ticks {
    double step = 1;
    QVarLengthArray<double, 16> at;
    int decimals = 0;
};

// Ticks on multiples of a round step inside [lo, hi], at most maxIntervals of them apart.
Ticks ticksFor(double lo, double hi, int maxIntervals, double minStep = 0) {
    Ticks t;
    if (!(hi > lo)) return t;
    t.step = std::max(minStep, niceStep((hi - lo) / std::max(1, maxIntervals)));
    t.decimals = decimalsFor(t.step);
    const double eps = t.step * 1e-6;
    for (double v = std::ceil((lo - eps) / t.step) * t.step; v <= hi + eps && t.at.size() < 64;
         v += t.step)
        t.at.append(v);
    return t;
}

} // namespace

BoardChart::BoardChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plot"));
    // Every pixel is painted by paintEvent; Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPixelSize(10);
    setFont(f);
    m_colours = {Qt::white,
                 QColor(0xC0, 0xC0, 0xC0),
                 Qt::black,
                 Qt::black,
                 {Qt::red, Qt::blue, Qt::darkGreen, Qt::magenta, Qt::darkCyan}};
    resetRanges();
    m_paintTimer.setSingleShot(true);
    connect(&m_paintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void BoardChart::paintSoon() {
    if (m_paintTimer.isActive()) return;
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : MinPaintMs;
    if (since >= MinPaintMs)
        update();
    else
        m_paintTimer.start(int(MinPaintMs - since));
}

void BoardChart::addPoint(int ch, double x, double y) {
    if (ch < 0 || ch >= Channels || !std::isfinite(y)) return;
    m_points[ch].append(QPointF(x, y));
    m_dirty[ch] = true;
}

void BoardChart::dropOldest(int ch, int count) {
    if (ch < 0 || ch >= Channels || count <= 0) return;
    m_points[ch].remove(0, std::min<qsizetype>(count, m_points[ch].size()));
    m_dirty[ch] = true;
}

void BoardChart::clearChannel(int ch) {
    if (ch < 0 || ch >= Channels) return;
    m_points[ch].clear();
    m_shown[ch].clear();
    m_dirty[ch] = false;
    update();
}

void BoardChart::clearAll() {
    for (int ch = 0; ch < Channels; ++ch)
        clearChannel(ch);
}

void BoardChart::flush() {
    ++m_flushes;
    for (int ch = 0; ch < Channels; ++ch) {
        // A hidden channel keeps its mark and is taken when it is shown again.
        if (!m_dirty[ch] || !m_visible[ch]) continue;
        m_dirty[ch] = false;
        // While tracking only the last span is on screen; only that much is drawn.
        const QList<QPointF>& pts = m_points[ch];
        const qsizetype from = m_tracking ? std::max<qsizetype>(0, pts.size() - XSpan - 1) : 0;
        m_shown[ch] = from == 0 ? pts : pts.mid(from);
    }
    fitAxes();
    paintSoon();
}

void BoardChart::fitAxes() {
    double lastX = -1, firstX = std::numeric_limits<double>::max();
    std::array<double, 2> lo{std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::max()};
    std::array<double, 2> hi{std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::lowest()};
    for (int ch = 0; ch < Channels; ++ch) {
        if (!m_visible[ch] || m_points[ch].isEmpty()) continue;
        const QList<QPointF>& pts = m_points[ch];
        lastX = std::max(lastX, pts.last().x());
        firstX = std::min(firstX, pts.first().x());
        // Only what the window shows decides the Y range.
        const double from = m_tracking ? pts.last().x() - XSpan : pts.first().x();
        const int a = m_axisOf[ch];
        for (auto it = pts.crbegin(); it != pts.crend() && it->x() >= from; ++it) {
            lo[a] = std::min(lo[a], it->y());
            hi[a] = std::max(hi[a], it->y());
        }
    }
    if (lastX < 0) return;
    if (m_tracking)
        m_x = {std::max(0.0, lastX - XSpan), std::max(double(XSpan), lastX)};
    else
        m_x = {firstX, std::max(firstX + XSpan, lastX)};
    for (int a = 0; a < 2; ++a) {
        if (lo[a] > hi[a]) continue;
        double pad = (hi[a] - lo[a]) * 0.08;
        if (pad <= 0) pad = std::max(1.0, std::abs(hi[a]) * 0.05);
        const double mn = lo[a] - pad, mx = hi[a] + pad;
        // Keep the range while the data stays well inside it, so the scale does not twitch.
        const Range& cur = m_y[a];
        const bool inside = mn >= cur.min && mx <= cur.max && (mx - mn) > (cur.max - cur.min) * 0.4;
        if (!inside) {
            // Round outwards to the steps of about four grid intervals.
            const double step = niceStep((mx - mn) / 4);
            m_y[a] = {std::floor(mn / step) * step, std::ceil(mx / step) * step};
        }
    }
}

void BoardChart::setChannelAxis(int ch, int axis) {
    if (ch < 0 || ch >= Channels) return;
    m_axisOf[ch] = axis ? 1 : 0;
    update();
}

void BoardChart::setChannelVisible(int ch, bool visible) {
    if (ch < 0 || ch >= Channels || m_visible[ch] == visible) return;
    m_visible[ch] = visible;
    update();
}

void BoardChart::setAxisVisible(int axis, bool visible) {
    m_axisVisible[axis ? 1 : 0] = visible;
    update();
}

void BoardChart::setXAxisVisible(bool visible) {
    m_xAxisVisible = visible;
    update();
}

void BoardChart::resetRanges() {
    m_x = {0, double(XSpan)};
    m_y[0] = {700, 1000};
    m_y[1] = {0, 5};
    update();
}

void BoardChart::setLineWidth(int width) {
    m_lineWidth = std::clamp(width, 1, 10);
    update();
}

void BoardChart::setColours(const Colours& c) {
    m_colours = c;
    update();
}

void BoardChart::paintEvent(QPaintEvent*) {
    m_sinceLastPaint.start();
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int W = width(), H = height();
    p.fillRect(rect(), m_colours.background);

    // Vertical layout first: the Y ticks depend on the plot's height only.
    const int lineH = fm.height();
    const int top = kMargin + lineH / 2; // room for the half of the topmost Y label
    const int bottom = m_xAxisVisible ? kMargin + lineH + kGap + kTick : kMargin + lineH / 2;
    const int plotH = H - top - bottom;
    if (plotH < 4) return;
    // A label about every two and a half lines of text.
    const int yIntervals = std::max(1, plotH * 2 / (lineH * 5));

    std::array<Ticks, 2> yt;
    std::array<QVarLengthArray<QString, 16>, 2> ylab;
    std::array<int, 2> labelW{0, 0};
    for (int a = 0; a < 2; ++a) {
        if (!m_axisVisible[a]) continue;
        yt[a] = ticksFor(m_y[a].min, m_y[a].max, yIntervals);
        // The label column is as wide as its widest label: never cut, never elided.
        for (double v : yt[a].at) {
            ylab[a].append(label(v, yt[a].decimals));
            labelW[a] = std::max(labelW[a], fm.horizontalAdvance(ylab[a].last()));
        }
    }
    const int left = kMargin + (m_axisVisible[0] ? labelW[0] + kGap + kTick : 0);
    const int right = kMargin + (m_axisVisible[1] ? labelW[1] + kGap + kTick : 0);
    const int plotW = W - left - right;
    if (plotW < 4) return;
    const QRect plot(left, top, plotW, plotH);

    // X labels are integers; the widest one decides how many fit side by side.
    const int xLabelW =
        std::max(fm.horizontalAdvance(label(m_x.min, 0)), fm.horizontalAdvance(label(m_x.max, 0)));
    const int xIntervals = std::max(1, plotW / (xLabelW + 4 * fm.horizontalAdvance(QChar('0'))));
    const Ticks xt = ticksFor(m_x.min, m_x.max, xIntervals, 1.0);

    const double xScale = plotW / std::max(1e-9, m_x.max - m_x.min);
    auto sx = [&](double x) { return left + (x - m_x.min) * xScale; };
    auto sy = [&](int a, double y) {
        return top + plotH - (y - m_y[a].min) * plotH / std::max(1e-12, m_y[a].max - m_y[a].min);
    };

    // Grid and scales on whole pixels, without antialiasing: sharp at any pixel ratio.
    QPen gridPen(m_colours.grid, 1);
    p.setPen(gridPen);
    for (double v : xt.at) {
        const int x = qRound(sx(v));
        p.drawLine(x, top, x, top + plotH);
    }
    const int gridAxis = m_axisVisible[0] ? 0 : (m_axisVisible[1] ? 1 : -1);
    if (gridAxis >= 0) {
        const Ticks& t = yt[gridAxis];
        for (double v : t.at) {
            const int y = qRound(sy(gridAxis, v));
            p.drawLine(left, y, left + plotW, y);
        }
        // Dotted minor lines halfway between the major ones.
        QPen minor(m_colours.grid, 1, Qt::DotLine);
        p.setPen(minor);
        const double first = t.at.isEmpty() ? m_y[gridAxis].min : t.at.first() - t.step;
        for (double v = first + t.step / 2; v < m_y[gridAxis].max; v += t.step) {
            if (v <= m_y[gridAxis].min) continue;
            const int y = qRound(sy(gridAxis, v));
            p.drawLine(left, y, left + plotW, y);
        }
    }

    p.setPen(QPen(m_colours.scale, 1));
    const int base = top + plotH;
    if (m_xAxisVisible) {
        p.drawLine(left, base, left + plotW, base);
        for (double v : xt.at) {
            const int x = qRound(sx(v));
            p.drawLine(x, base, x, base + kTick);
        }
    }
    for (int a = 0; a < 2; ++a) {
        if (!m_axisVisible[a]) continue;
        const int x = a == 0 ? left : left + plotW;
        const int dir = a == 0 ? -1 : 1;
        p.drawLine(x, top, x, base);
        for (double v : yt[a].at) {
            const int y = qRound(sy(a, v));
            p.drawLine(x, y, x + dir * kTick, y);
        }
    }

    p.setPen(m_colours.label);
    const int halfAscent = (fm.ascent() - fm.descent()) / 2;
    for (int a = 0; a < 2; ++a) {
        if (!m_axisVisible[a]) continue;
        for (qsizetype i = 0; i < yt[a].at.size(); ++i) {
            const QString& s = ylab[a][i];
            const int y = std::clamp(qRound(sy(a, yt[a].at[i])) + halfAscent, fm.ascent(), H);
            // Left labels right-aligned against their ticks, right labels left-aligned.
            const int x = a == 0 ? left - kTick - kGap - fm.horizontalAdvance(s)
                                 : left + plotW + kTick + kGap;
            p.drawText(x, y, s);
        }
    }
    if (m_xAxisVisible) {
        const int y = base + kTick + kGap + fm.ascent();
        for (double v : xt.at) {
            const QString s = label(v, 0);
            const int w = fm.horizontalAdvance(s);
            // Centred under the tick, pushed inside at the chart's edges.
            const int x = std::clamp(qRound(sx(v)) - w / 2, 0, std::max(0, W - w));
            p.drawText(x, y, s);
        }
    }

    // The traces, smooth.
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    QVarLengthArray<QPointF, 512> poly;
    for (int ch = 0; ch < Channels; ++ch) {
        const QList<QPointF>& pts = m_shown[ch];
        if (!m_visible[ch] || pts.isEmpty()) continue;
        const int a = m_axisOf[ch];
        poly.resize(0);
        poly.reserve(pts.size());
        // Points snapped to the device pixel grid: flat stretches stay one sharp line instead
        // of two faint ones. An odd number of device pixels wide is centred on a pixel.
        const double dpr = devicePixelRatioF();
        const double half = (qRound(m_lineWidth * dpr) % 2) ? 0.5 : 0.0;
        auto snap = [&](double v) { return (std::floor(v * dpr) + half) / dpr; };
        for (const QPointF& pt : pts)
            poly.append(QPointF(snap(sx(pt.x())), snap(sy(a, pt.y()))));
        QPen pen(m_colours.lines[ch], m_lineWidth);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        if (poly.size() == 1)
            p.drawPoint(poly.first());
        else
            p.drawPolyline(poly.constData(), int(poly.size()));
    }
}

} // namespace kamet::board
