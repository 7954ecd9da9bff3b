#pragma once
// The five-channel chart under the board: one X axis of sample numbers and two Y axes (large
// values on the left, small ones on the right). Points are collected in plain buffers while
// frames arrive and handed to the chart only when the frame processor asks for a repaint, so a
// fast stream costs one chart update per batch rather than one per point.

#include <QChartView>
#include <QList>
#include <QPointF>
#include <array>

class QLineSeries;
class QValueAxis;

namespace kamet::board {

class BoardChart : public QChartView {
    Q_OBJECT
  public:
    static constexpr int Channels = 5;
    static constexpr int XSpan = 200;

    explicit BoardChart(QWidget* parent = nullptr);

    void addPoint(int ch, double x, double y);
    void dropOldest(int ch, int count);
    void clearChannel(int ch);
    void clearAll();
    // Hands the buffered points to the chart and fits the axes (the batched repaint).
    void flush();
    // Axis of a channel: 0 "Y-Axis 1", 1 "Y-Axis 2".
    void setChannelAxis(int ch, int axis);
    void setChannelVisible(int ch, bool visible);
    void setAxisVisible(int axis, bool visible);
    void setXAxisVisible(bool visible);
    void setTracking(bool tracking) { m_tracking = tracking; }
    // Reset ranges: X 0..200, Y1 700..1000, Y2 0..5.
    void resetRanges();
    void setLineWidth(int width);
    struct Colours {
        QColor background, grid, scale, label;
        std::array<QColor, Channels> lines;
    };
    void setColours(const Colours& c);
    const Colours& colours() const { return m_colours; }

    int pointCount(int ch) const { return int(m_points[ch].size()); }
    const QList<QPointF>& points(int ch) const { return m_points[ch]; }
    int seriesPointCount(int ch) const;
    QValueAxis* axisX() const { return m_x; }
    QValueAxis* axisY(int i) const { return m_y[i]; }
    int flushCount() const { return m_flushes; }

  private:
    void fitAxes();

    QChart* m_chart;
    QValueAxis* m_x;
    std::array<QValueAxis*, 2> m_y{};
    std::array<QLineSeries*, Channels> m_series{};
    std::array<QList<QPointF>, Channels> m_points;
    std::array<int, Channels> m_axisOf{0, 1, 0, 1, 1};
    std::array<bool, Channels> m_dirty{};
    bool m_tracking = true;
    int m_lineWidth = 1;
    Colours m_colours;
    int m_flushes = 0;
};

} // namespace kamet::board
