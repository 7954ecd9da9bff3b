#include "board/boardchart.h"

#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kamet::board {

// The view is built around its own chart: a view made without one creates a default chart, and
// setChart() would only release that one, not delete it.
BoardChart::BoardChart(QWidget* parent) : QChartView(new QChart, parent), m_chart(chart()) {
    setObjectName(QStringLiteral("plot"));
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(2, 4, 2, 2));
    m_chart->setBackgroundRoundness(0);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    // Thin traces redrawn many times a second: no antialiasing, it costs more than it shows.
    setRenderHint(QPainter::Antialiasing, false);
    m_x = new QValueAxis;
    m_x->setObjectName(QStringLiteral("X-Axis 1"));
    m_x->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(m_x, Qt::AlignBottom);
    for (int i = 0; i < 2; ++i) {
        m_y[i] = new QValueAxis;
        m_y[i]->setObjectName(i == 0 ? QStringLiteral("Y-Axis 1") : QStringLiteral("Y-Axis 2"));
        m_y[i]->setLabelFormat(QStringLiteral("%.4g"));
        m_y[i]->setMinorTickCount(1);
        m_chart->addAxis(m_y[i], i == 0 ? Qt::AlignLeft : Qt::AlignRight);
    }
    for (int ch = 0; ch < Channels; ++ch) {
        auto* s = new QLineSeries;
        s->setName(QStringLiteral("c%1").arg(ch + 1));
        m_chart->addSeries(s);
        s->attachAxis(m_x);
        s->attachAxis(m_y[m_axisOf[ch]]);
        s->setVisible(ch == 0);
        m_series[ch] = s;
    }
    resetRanges();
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
    m_series[ch]->clear();
    m_dirty[ch] = false;
}

void BoardChart::clearAll() {
    for (int ch = 0; ch < Channels; ++ch)
        clearChannel(ch);
}

int BoardChart::seriesPointCount(int ch) const {
    return int(m_series[ch]->count());
}

void BoardChart::flush() {
    ++m_flushes;
    for (int ch = 0; ch < Channels; ++ch) {
        if (!m_dirty[ch]) continue;
        m_dirty[ch] = false;
        if (!m_series[ch]->isVisible()) continue;
        // While tracking only the last span is on screen; the chart gets just that much.
        const QList<QPointF>& pts = m_points[ch];
        const qsizetype from = m_tracking ? std::max<qsizetype>(0, pts.size() - XSpan - 1) : 0;
        m_series[ch]->replace(from == 0 ? pts : pts.mid(from));
    }
    fitAxes();
}

void BoardChart::fitAxes() {
    double lastX = -1, firstX = std::numeric_limits<double>::max();
    std::array<double, 2> lo{std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::max()};
    std::array<double, 2> hi{std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::lowest()};
    for (int ch = 0; ch < Channels; ++ch) {
        if (!m_series[ch]->isVisible() || m_points[ch].isEmpty()) continue;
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
        m_x->setRange(std::max(0.0, lastX - XSpan), std::max(double(XSpan), lastX));
    else
        m_x->setRange(firstX, std::max(firstX + XSpan, lastX));
    for (int a = 0; a < 2; ++a) {
        if (lo[a] > hi[a]) continue;
        double pad = (hi[a] - lo[a]) * 0.08;
        if (pad <= 0) pad = std::max(1.0, std::abs(hi[a]) * 0.05);
        const double mn = lo[a] - pad, mx = hi[a] + pad;
        // Keep the range while the data stays well inside it, so the scale does not twitch.
        const double cmn = m_y[a]->min(), cmx = m_y[a]->max();
        const bool inside = mn >= cmn && mx <= cmx && (mx - mn) > (cmx - cmn) * 0.4;
        if (!inside) {
            m_y[a]->setRange(mn, mx);
            m_y[a]->applyNiceNumbers();
        }
    }
}

void BoardChart::setChannelAxis(int ch, int axis) {
    if (ch < 0 || ch >= Channels) return;
    axis = axis ? 1 : 0;
    if (m_axisOf[ch] == axis) return;
    m_series[ch]->detachAxis(m_y[m_axisOf[ch]]);
    m_axisOf[ch] = axis;
    m_series[ch]->attachAxis(m_y[axis]);
}

void BoardChart::setChannelVisible(int ch, bool visible) {
    if (ch >= 0 && ch < Channels) m_series[ch]->setVisible(visible);
}

void BoardChart::setAxisVisible(int axis, bool visible) {
    m_y[axis ? 1 : 0]->setVisible(visible);
}

void BoardChart::setXAxisVisible(bool visible) {
    m_x->setLabelsVisible(visible);
    m_x->setLineVisible(visible);
}

void BoardChart::resetRanges() {
    m_x->setRange(0, XSpan);
    m_y[0]->setRange(700, 1000);
    m_y[1]->setRange(0, 5);
}

void BoardChart::setLineWidth(int width) {
    m_lineWidth = std::clamp(width, 1, 10);
    setColours(m_colours);
}

void BoardChart::setColours(const Colours& c) {
    m_colours = c;
    m_chart->setBackgroundBrush(c.background);
    m_chart->setPlotAreaBackgroundBrush(c.background);
    m_chart->setPlotAreaBackgroundVisible(true);
    setBackgroundBrush(c.background);
    for (QValueAxis* ax : {m_x, m_y[0], m_y[1]}) {
        ax->setGridLineColor(c.grid);
        QPen minor(c.grid, 1, Qt::DotLine);
        ax->setMinorGridLinePen(minor);
        ax->setLinePenColor(c.scale);
        ax->setLabelsColor(c.label);
        QFont f = ax->labelsFont();
        f.setPixelSize(10);
        ax->setLabelsFont(f);
    }
    for (int ch = 0; ch < Channels; ++ch) {
        QPen pen(c.lines[ch], m_lineWidth);
        pen.setCosmetic(true);
        m_series[ch]->setPen(pen);
    }
}

} // namespace kamet::board
