#include "board/boardchart.h"

#include <QLocale>
#include <QMouseEvent>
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
// The marks of one step from lo to hi (at most 64 of them).
Ticks ticksWithStep(double lo, double hi, double step) {
    Ticks t;
    t.step = step;
    t.decimals = decimalsFor(t.step);
    const double eps = t.step * 1e-6;
    for (double v = std::ceil((lo - eps) / t.step) * t.step; v <= hi + eps && t.at.size() < 64;
         v += t.step)
        t.at.append(v);
    return t;
}

Ticks ticksFor(double lo, double hi, int maxIntervals, double minStep = 0) {
    if (!(hi > lo)) return {};
    return ticksWithStep(lo, hi,
                         std::max(minStep, niceStep((hi - lo) / std::max(1, maxIntervals))));
}

// Round time steps for an axis in seconds: the decimal ones below ten seconds, then the steps a
// clock face has.
double timeStep(double raw) {
    if (raw < 10) return niceStep(raw);
    for (double m :
         {10.0, 15.0, 20.0, 30.0, 60.0, 120.0, 180.0, 300.0, 600.0, 900.0, 1200.0, 1800.0, 3600.0})
        if (m >= raw * (1 - 1e-9)) return m;
    return std::ceil(raw / 3600) * 3600;
}

Ticks timeTicks(double lo, double hi, int maxIntervals) {
    if (!(hi > lo)) return {};
    return ticksWithStep(lo, hi, std::max(0.01, timeStep((hi - lo) / std::max(1, maxIntervals))));
}

// A range of exactly n intervals of a round step that holds [lo, hi]: every per-channel axis
// then has its ticks at the same heights, so one grid serves them all.
BoardChart::Range alignedRange(double lo, double hi, int n, double* stepOut) {
    double step = niceStep((hi - lo) / n);
    for (int guard = 0; guard < 8; ++guard) {
        const double from = std::floor(lo / step + 1e-9) * step;
        if (from + n * step >= hi - step * 1e-9) {
            *stepOut = step;
            return {from, from + n * step};
        }
        step = niceStep(step * 1.0001);
    }
    *stepOut = (hi - lo) / n;
    return {lo, hi};
}

QLocale plainLocale() {
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

} // namespace

BoardChart::BoardChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plot"));
    // Every pixel is painted by paintEvent; Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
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
    if (ch < 0 || ch >= Channels || !std::isfinite(y) || !std::isfinite(x)) return;
    m_points[ch].append(QPointF(x, y));
}

void BoardChart::dropOldest(int ch, int count) {
    if (ch < 0 || ch >= Channels || count <= 0) return;
    m_points[ch].remove(0, std::min<qsizetype>(count, m_points[ch].size()));
}

void BoardChart::clearChannel(int ch) {
    if (ch < 0 || ch >= Channels) return;
    m_points[ch].clear();
    m_shown[ch].clear();
    m_fitted[ch] = false;
    update();
}

void BoardChart::clearAll() {
    for (int ch = 0; ch < Channels; ++ch)
        clearChannel(ch);
}

void BoardChart::flush() {
    ++m_flushes;
    if (m_paused) return;
    takeShown();
    paintSoon();
}

void BoardChart::takeShown() {
    fitX();
    for (int ch = 0; ch < Channels; ++ch) {
        // A hidden channel keeps its points and is taken when it is shown again.
        if (!m_visible[ch]) continue;
        const QList<QPointF>& pts = m_points[ch];
        qsizetype from = 0;
        if (m_tracking) {
            // From the last point at or before the left edge, so the trace enters from it.
            auto it = std::upper_bound(pts.cbegin(), pts.cend(), m_x.min,
                                       [](double x, const QPointF& p) { return x < p.x(); });
            from = std::max<qsizetype>(0, (it - pts.cbegin()) - 1);
        }
        m_shown[ch] = from == 0 ? pts : pts.mid(from);
    }
    fitY();
}

void BoardChart::fitX() {
    double lastX = std::numeric_limits<double>::lowest();
    double firstX = std::numeric_limits<double>::max();
    double needed = 0;
    for (int ch = 0; ch < Channels; ++ch) {
        const QList<QPointF>& pts = m_points[ch];
        if (!m_visible[ch] || pts.isEmpty()) continue;
        lastX = std::max(lastX, pts.last().x());
        firstX = std::min(firstX, pts.first().x());
        // The time the last XSpan samples take at the rate seen lately.
        const qsizetype n = pts.size();
        const qsizetype i0 = std::max<qsizetype>(0, n - 1 - XSpan);
        if (n - 1 > i0)
            needed = std::max(needed, (pts.last().x() - pts[i0].x()) * XSpan / double(n - 1 - i0));
    }
    if (firstX > lastX) return;
    if (!(needed > 0)) needed = 1;
    // The span changes only when the rate has changed a lot, so the axis does not breathe.
    if (m_span <= 0 || needed > m_span || needed < m_span * 0.4) m_span = timeStep(needed);
    if (m_tracking)
        m_x = {std::max(0.0, lastX - m_span), std::max(m_span, lastX)};
    else
        m_x = {firstX, std::max(firstX + m_span, lastX)};
}

void BoardChart::fitY() {
    std::array<double, 2> lo{std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::max()};
    std::array<double, 2> hi{std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::lowest()};
    auto padded = [](double l, double h) {
        double pad = (h - l) * 0.08;
        if (pad <= 0) pad = std::max(1.0, std::abs(h) * 0.05);
        return Range{l - pad, h + pad};
    };
    // Keep a range while the data stays well inside it, so the scale does not twitch.
    auto keeps = [](const Range& cur, const Range& want) {
        return want.min >= cur.min && want.max <= cur.max &&
               (want.max - want.min) > (cur.max - cur.min) * 0.4;
    };
    for (int ch = 0; ch < Channels; ++ch) {
        const QList<QPointF>& pts = m_shown[ch];
        if (!m_visible[ch] || pts.isEmpty()) continue;
        // Only what the window shows decides the Y range.
        double cl = std::numeric_limits<double>::max(), chh = std::numeric_limits<double>::lowest();
        for (auto it = pts.crbegin(); it != pts.crend() && it->x() >= m_x.min - 1e-9; ++it) {
            cl = std::min(cl, it->y());
            chh = std::max(chh, it->y());
        }
        if (cl > chh) cl = chh = pts.last().y();
        const int a = m_axisOf[ch];
        lo[a] = std::min(lo[a], cl);
        hi[a] = std::max(hi[a], chh);
        const Range want = padded(cl, chh);
        if (!m_fitted[ch] || !keeps(m_fit[ch], want)) {
            // Some room beyond the data, so a slow drift does not refit at every batch.
            const double extra = (want.max - want.min) * 0.1;
            m_fit[ch] = {want.min - extra, want.max + extra};
            m_fitted[ch] = true;
        }
    }
    for (int a = 0; a < 2; ++a) {
        if (lo[a] > hi[a]) continue;
        const Range want = padded(lo[a], hi[a]);
        if (!keeps(m_y[a], want)) {
            // Round outwards to the steps of about four grid intervals.
            const double step = niceStep((want.max - want.min) / 4);
            m_y[a] = {std::floor(want.min / step) * step, std::ceil(want.max / step) * step};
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

void BoardChart::setChannelLabel(int ch, const QString& caption, const QString& unit,
                                 int decimals) {
    if (ch < 0 || ch >= Channels) return;
    m_caption[ch] = caption;
    m_unit[ch] = unit;
    m_decimals[ch] = std::clamp(decimals, 0, 6);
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

void BoardChart::setPerChannelScale(bool on) {
    if (on == m_perChannel) return;
    m_perChannel = on;
    update();
}

void BoardChart::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    // Back to the live end at once, not at the next batch.
    if (!paused) takeShown();
    update();
}

void BoardChart::resetRanges() {
    m_span = 0;
    m_x = {0, double(XSpan) / 40}; // until a rate is seen: about 200 samples of a usual stream
    m_y[0] = {700, 1000};
    m_y[1] = {0, 5};
    m_fitted.fill(false);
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

BoardChart::Range BoardChart::channelRange(int ch) const {
    if (ch < 0 || ch >= Channels) return {};
    return m_drawnRange[ch];
}

QString BoardChart::timeLabel(double t, double step, double spanMax) {
    if (std::abs(t) < 1e-9) t = 0;
    if (spanMax < 60 || step < 1) return label(t, decimalsFor(step));
    const qint64 s = qRound64(t);
    const qint64 h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(m, h ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(sec, 2, 10, QLatin1Char('0'));
    return h ? QStringLiteral("%1:%2").arg(h).arg(mmss) : mmss;
}

QString BoardChart::valueText(int ch, double v) const {
    QString s = plainLocale().toString(v, 'f', m_decimals[ch]);
    if (!m_unit[ch].isEmpty()) s += QLatin1Char(' ') + m_unit[ch];
    return s;
}

double BoardChart::pixelOf(double t) const {
    const double span = std::max(1e-9, m_x.max - m_x.min);
    return m_plot.left() + (t - m_x.min) * m_plot.width() / span;
}

BoardChart::Readout BoardChart::readoutAt(int x) const {
    Readout r;
    if (m_plot.width() < 4 || x < m_plot.left() || x > m_plot.left() + m_plot.width()) return r;
    r.time = m_x.min + (x - m_plot.left()) * (m_x.max - m_x.min) / m_plot.width();
    const QLocale loc = plainLocale();
    const double step = (m_x.max - m_x.min) / std::max(1, m_plot.width());
    r.lines.append(loc.toString(r.time, 'f', std::clamp(decimalsFor(niceStep(step)), 1, 3)) +
                   QStringLiteral(" с"));
    r.valid = true;
    // A line is read only where it is drawn: off its ends (before it starts, after its live
    // end) by more than a few pixels it has no value there.
    const double reach = 6 * step;
    for (int ch = 0; ch < Channels; ++ch) {
        const QList<QPointF>& pts = m_shown[ch];
        if (!m_visible[ch] || pts.isEmpty()) continue;
        if (r.time < pts.first().x() - reach || r.time > pts.last().x() + reach) continue;
        auto it = std::lower_bound(pts.cbegin(), pts.cend(), r.time,
                                   [](const QPointF& p, double t) { return p.x() < t; });
        if (it == pts.cend() || (it != pts.cbegin() && r.time - (it - 1)->x() <= it->x() - r.time))
            --it;
        r.has[ch] = true;
        r.value[ch] = it->y();
        r.sampleTime[ch] = it->x();
        const QString name = m_caption[ch].isEmpty() ? QString::number(ch + 1) : m_caption[ch];
        r.lines.append(name + QStringLiteral(": ") + valueText(ch, it->y()));
    }
    return r;
}

BoardChart::Readout BoardChart::cursorReadout() const {
    return m_cursorX < 0 ? Readout{} : readoutAt(m_cursorX);
}

void BoardChart::mouseMoveEvent(QMouseEvent* e) {
    m_cursorX = qRound(e->position().x());
    update();
    QWidget::mouseMoveEvent(e);
}

void BoardChart::leaveEvent(QEvent* e) {
    m_cursorX = -1;
    update();
    QWidget::leaveEvent(e);
}

void BoardChart::paintEvent(QPaintEvent*) {
    m_sinceLastPaint.start();
    QPainter p(this);
    const QFontMetrics fm = fontMetrics();
    const int W = width(), H = height();
    p.fillRect(rect(), m_colours.background);
    m_drawn.clear();
    m_plot = QRect();

    // A text goes only where it fits whole, inside the chart and clear of every text already
    // placed: a label without room is left out, never cut, elided or drawn over another.
    auto place = [&](const QString& s, int x, int baseline, const QColor& c) {
        const QRect box(x, baseline - fm.ascent(), fm.horizontalAdvance(s), fm.height());
        if (!rect().contains(box)) return false;
        for (const DrawnText& d : m_drawn)
            if (d.rect.intersects(box)) return false;
        p.setPen(c);
        p.drawText(x, baseline, s);
        m_drawn.append({s, box});
        return true;
    };

    const int lineH = fm.height();
    int top = kMargin;

    // Legend: a swatch and "caption, unit" per shown channel, in rows; dropped when the chart is
    // too low to give it a row and still draw.
    struct Entry {
        int ch;
        QString text;
        int w;
    };
    const int swatch = 14;
    QVarLengthArray<Entry, Channels> entries;
    for (int ch = 0; ch < Channels; ++ch) {
        if (!m_visible[ch] || m_caption[ch].isEmpty()) continue;
        const QString t = m_unit[ch].isEmpty() ? m_caption[ch]
                                               : m_caption[ch] + QStringLiteral(", ") + m_unit[ch];
        entries.append({ch, t, swatch + 4 + fm.horizontalAdvance(t)});
    }
    QVarLengthArray<std::pair<QPoint, int>, Channels> legendAt; // (x, row), entry index
    int rows = 0;
    {
        int x = kMargin, row = 0;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const int w = entries[i].w;
            if (w > W - 2 * kMargin) continue; // wider than the chart: left out
            if (x > kMargin && x + w > W - kMargin) {
                x = kMargin;
                ++row;
            }
            legendAt.append({QPoint(x, row), int(i)});
            x += w + 12;
        }
        rows = legendAt.isEmpty() ? 0 : row + 1;
    }
    const int minPlot = lineH * 2;
    const int bottomNeed = m_xAxisVisible ? kMargin + lineH + kGap + kTick : kMargin + lineH / 2;
    const bool titles = m_perChannel;
    auto plotRoom = [&](int legendRows, bool withTitles) {
        return H - kMargin - legendRows * lineH - (withTitles ? lineH : 0) - lineH / 2 - bottomNeed;
    };
    while (rows > 0 && plotRoom(rows, titles) < minPlot)
        --rows;
    const bool showTitles = titles && plotRoom(rows, true) >= minPlot;
    for (const auto& [at, i] : legendAt) {
        if (at.y() >= rows) continue;
        const Entry& e = entries[i];
        const int y = top + at.y() * lineH;
        const int mid = y + lineH / 2;
        if (place(e.text, at.x() + swatch + 4, y + fm.ascent(), m_colours.label)) {
            p.setPen(QPen(m_colours.lines[e.ch], 3));
            p.drawLine(at.x(), mid, at.x() + swatch, mid);
        }
    }
    top += rows * lineH;
    const int titleY = top; // the row of the per-channel axes' unit titles
    if (showTitles) top += lineH + 2;
    top += lineH / 2; // room for the half of the topmost Y label

    const int plotH = H - top - bottomNeed;
    if (plotH < 4) return;
    // A label about every two and a half lines of text.
    const int yIntervals = std::max(1, plotH * 2 / (lineH * 5));

    // The Y axes: the two shared ones, or one per shown channel.
    struct Axis {
        int ch = -1;  // -1: a shared axis
        int side = 0; // 0 left, 1 right
        Range range;
        Ticks ticks;
        QVarLengthArray<QString, 16> labels;
        QString title;
        QColor colour;
        int width = 0; // of the label column
        int x = 0;     // where its scale line runs
    };
    QVarLengthArray<Axis, Channels> axes;
    if (m_perChannel) {
        int side = 0;
        for (int ch = 0; ch < Channels; ++ch) {
            if (!m_visible[ch] || !m_fitted[ch]) continue;
            Axis a;
            a.ch = ch;
            a.side = side;
            side ^= 1;
            double step = 1;
            a.range = alignedRange(m_fit[ch].min, m_fit[ch].max, yIntervals, &step);
            a.ticks.step = step;
            a.ticks.decimals = decimalsFor(step);
            for (int i = 0; i <= yIntervals; ++i)
                a.ticks.at.append(a.range.min + i * step);
            a.title = m_unit[ch];
            a.colour = m_colours.lines[ch];
            axes.append(a);
        }
    } else {
        for (int s = 0; s < 2; ++s) {
            if (!m_axisVisible[s]) continue;
            Axis a;
            a.side = s;
            a.range = m_y[s];
            a.ticks = ticksFor(m_y[s].min, m_y[s].max, yIntervals);
            a.colour = m_colours.label;
            axes.append(a);
        }
    }
    // Label columns are as wide as their widest label (and title): never cut, never elided.
    int left = kMargin, right = kMargin;
    for (Axis& a : axes) {
        for (double v : a.ticks.at) {
            a.labels.append(label(v, a.ticks.decimals));
            a.width = std::max(a.width, fm.horizontalAdvance(a.labels.last()));
        }
        if (showTitles) a.width = std::max(a.width, fm.horizontalAdvance(a.title) - kTick - kGap);
        (a.side == 0 ? left : right) += a.width + kGap + kTick + (a.side == 0 ? 0 : 0);
    }
    // Between neighbouring columns of one side a little air.
    int nLeft = 0, nRight = 0;
    for (const Axis& a : axes)
        (a.side == 0 ? nLeft : nRight)++;
    left += std::max(0, nLeft - 1) * kGap;
    right += std::max(0, nRight - 1) * kGap;
    const int plotW = W - left - right;
    if (plotW < 4) return;
    const QRect plot(left, top, plotW, plotH);
    m_plot = plot;
    {
        // Columns from the plot outwards.
        int xl = left, xr = left + plotW;
        for (Axis& a : axes) {
            if (a.side == 0) {
                a.x = xl;
                xl -= a.width + kGap + kTick + kGap;
            } else {
                a.x = xr;
                xr += a.width + kGap + kTick + kGap;
            }
        }
    }
    for (const Axis& a : axes)
        if (a.ch >= 0) m_drawnRange[a.ch] = a.range;
    for (int ch = 0; ch < Channels; ++ch)
        if (!m_perChannel) m_drawnRange[ch] = m_y[m_axisOf[ch]];

    // X ticks: as many as their labels leave room for.
    Ticks xt;
    {
        int intervals =
            std::max(1, plotW / std::max(1, fm.horizontalAdvance(QStringLiteral("00:00")) * 2));
        for (int guard = 0; guard < 6; ++guard) {
            xt = timeTicks(m_x.min, m_x.max, intervals);
            int widest = 0;
            for (double v : xt.at)
                widest = std::max(widest, fm.horizontalAdvance(timeLabel(v, xt.step, m_x.max)));
            const double pitch = xt.step * plotW / std::max(1e-9, m_x.max - m_x.min);
            if (pitch >= widest + 2 * fm.horizontalAdvance(QChar('0')) || intervals == 1) break;
            intervals = std::max(1, intervals * 2 / 3);
        }
    }

    const double xScale = plotW / std::max(1e-9, m_x.max - m_x.min);
    auto sx = [&](double x) { return left + (x - m_x.min) * xScale; };
    auto syr = [&](const Range& r, double y) {
        return top + plotH - (y - r.min) * plotH / std::max(1e-12, r.max - r.min);
    };

    // Grid and scales on whole pixels, without antialiasing: sharp at any pixel ratio.
    QPen gridPen(m_colours.grid, 1);
    p.setPen(gridPen);
    for (double v : xt.at) {
        const int x = qRound(sx(v));
        p.drawLine(x, top, x, top + plotH);
    }
    if (!axes.isEmpty()) {
        const Axis& g = axes.first();
        for (double v : g.ticks.at) {
            const int y = qRound(syr(g.range, v));
            p.drawLine(left, y, left + plotW, y);
        }
        // Dotted minor lines halfway between the major ones.
        QPen minor(m_colours.grid, 1, Qt::DotLine);
        p.setPen(minor);
        const double first = g.ticks.at.isEmpty() ? g.range.min : g.ticks.at.first() - g.ticks.step;
        for (double v = first + g.ticks.step / 2; v < g.range.max; v += g.ticks.step) {
            if (v <= g.range.min) continue;
            const int y = qRound(syr(g.range, v));
            p.drawLine(left, y, left + plotW, y);
        }
    }

    const int base = top + plotH;
    p.setPen(QPen(m_colours.scale, 1));
    if (m_xAxisVisible) {
        p.drawLine(left, base, left + plotW, base);
        for (double v : xt.at) {
            const int x = qRound(sx(v));
            p.drawLine(x, base, x, base + kTick);
        }
    }
    const int halfAscent = (fm.ascent() - fm.descent()) / 2;
    for (const Axis& a : axes) {
        const int dir = a.side == 0 ? -1 : 1;
        p.setPen(QPen(a.ch >= 0 ? a.colour : m_colours.scale, 1));
        p.drawLine(a.x, top, a.x, base);
        for (double v : a.ticks.at) {
            const int y = qRound(syr(a.range, v));
            p.drawLine(a.x, y, a.x + dir * kTick, y);
        }
        for (qsizetype i = 0; i < a.ticks.at.size(); ++i) {
            const QString& s = a.labels[i];
            const int y = qRound(syr(a.range, a.ticks.at[i])) + halfAscent;
            // Left labels right-aligned against their ticks, right labels left-aligned.
            const int x =
                a.side == 0 ? a.x - kTick - kGap - fm.horizontalAdvance(s) : a.x + kTick + kGap;
            place(s, x, y, a.colour);
        }
        if (showTitles && !a.title.isEmpty()) {
            const int w = fm.horizontalAdvance(a.title);
            const int x = a.side == 0 ? a.x - w : a.x;
            place(a.title, x, titleY + fm.ascent(), a.colour);
        }
    }
    if (m_xAxisVisible) {
        const int y = base + kTick + kGap + fm.ascent();
        for (double v : xt.at) {
            const QString s = timeLabel(v, xt.step, m_x.max);
            const int w = fm.horizontalAdvance(s);
            // Centred under the tick, pushed inside at the chart's edges.
            const int x = std::clamp(qRound(sx(v)) - w / 2, 0, std::max(0, W - w));
            place(s, x, y, m_colours.label);
        }
        // What the X axis counts, in the corner under the left labels (else the right ones).
        const QString unit =
            m_x.max < 60 || xt.step < 1 ? QStringLiteral("с") : QStringLiteral("мин:с");
        const int uw = fm.horizontalAdvance(unit);
        if (!place(unit, kMargin, y, m_colours.label))
            place(unit, std::min(W - uw, left + plotW + kTick + kGap), y, m_colours.label);
    }

    // The traces, smooth.
    p.save();
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    QVarLengthArray<QPointF, 512> poly;
    for (int ch = 0; ch < Channels; ++ch) {
        const QList<QPointF>& pts = m_shown[ch];
        if (!m_visible[ch] || pts.isEmpty()) continue;
        const Range r = m_drawnRange[ch];
        poly.resize(0);
        poly.reserve(pts.size());
        // Points snapped to the device pixel grid: flat stretches stay one sharp line instead
        // of two faint ones. An odd number of device pixels wide is centred on a pixel.
        const double dpr = devicePixelRatioF();
        const double half = (qRound(m_lineWidth * dpr) % 2) ? 0.5 : 0.0;
        auto snap = [&](double v) { return (std::floor(v * dpr) + half) / dpr; };
        for (const QPointF& pt : pts)
            poly.append(QPointF(snap(sx(pt.x())), snap(syr(r, pt.y()))));
        QPen pen(m_colours.lines[ch], m_lineWidth);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        if (poly.size() == 1)
            p.drawPoint(poly.first());
        else
            p.drawPolyline(poly.constData(), int(poly.size()));
    }
    p.restore();

    if (m_paused) {
        const QString s = QStringLiteral("Пауза");
        place(s, left + plotW - fm.horizontalAdvance(s) - 4, top + fm.ascent() + 2,
              m_colours.label);
    }

    // The cursor and its read-out, over everything else.
    const Readout r = cursorReadout();
    if (!r.valid) return;
    p.setPen(QPen(m_colours.scale, 1, Qt::DashLine));
    p.drawLine(m_cursorX, top, m_cursorX, base);
    for (int ch = 0; ch < Channels; ++ch) {
        if (!r.has[ch]) continue;
        const QPointF at(sx(r.sampleTime[ch]), syr(m_drawnRange[ch], r.value[ch]));
        p.setPen(QPen(m_colours.lines[ch], 2));
        p.drawEllipse(at, 3, 3);
    }
    int boxW = 0;
    for (const QString& s : r.lines)
        boxW = std::max(boxW, fm.horizontalAdvance(s));
    boxW += 8;
    const int boxH = int(r.lines.size()) * lineH + 4;
    int bx = m_cursorX + 8;
    if (bx + boxW > W) bx = m_cursorX - 8 - boxW;
    bx = std::max(0, bx);
    const int by = std::clamp(top, 0, std::max(0, H - boxH));
    QColor fill = m_colours.background;
    fill.setAlpha(225);
    p.fillRect(QRect(bx, by, boxW, boxH), fill);
    p.setPen(QPen(m_colours.scale, 1));
    p.drawRect(QRect(bx, by, boxW - 1, boxH - 1));
    int li = 0, chIndex = 0;
    for (const QString& s : r.lines) {
        QColor c = m_colours.label;
        if (li > 0) {
            while (chIndex < Channels && !r.has[chIndex])
                ++chIndex;
            if (chIndex < Channels) c = m_colours.lines[chIndex++];
        }
        p.setPen(c);
        p.drawText(bx + 4, by + 2 + li * lineH + fm.ascent(), s);
        ++li;
    }
}

} // namespace kamet::board
