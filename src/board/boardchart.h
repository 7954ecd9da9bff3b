#pragma once
// The five-channel chart under the board: one X axis of sample numbers and two Y axes (large
// values on the left, small ones on the right). Points are collected in plain buffers while
// frames arrive; only when the frame processor asks for a repaint are the shown slices taken,
// the ranges fitted and one paint scheduled, so a fast stream costs one paint per batch rather
// than one per point. The widget paints itself: traces, grid, scales and labels.

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <array>

namespace kamet::board {

class BoardChart : public QWidget {
    Q_OBJECT
  public:
    static constexpr int Channels = 5;
    static constexpr int XSpan = 200;
    // The shortest time between two paints the batched repaints ask for: a stream's frames come
    // faster than the eye follows a scrolling trace, so their repaints are merged up to this.
    static constexpr int MinPaintMs = 100;

    explicit BoardChart(QWidget* parent = nullptr);

    void addPoint(int ch, double x, double y);
    void dropOldest(int ch, int count);
    void clearChannel(int ch);
    void clearAll();
    // Takes the shown part of the buffered points, fits the axes and repaints (the batched
    // repaint).
    void flush();
    // Axis of a channel: 0 "Y-Axis 1" (left), 1 "Y-Axis 2" (right).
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

    struct Range {
        double min = 0, max = 0;
    };
    Range xRange() const { return m_x; }
    Range yRange(int axis) const { return m_y[axis ? 1 : 0]; }

    int pointCount(int ch) const { return int(m_points[ch].size()); }
    const QList<QPointF>& points(int ch) const { return m_points[ch]; }
    // Points taken for drawing at the last flush.
    int seriesPointCount(int ch) const { return int(m_shown[ch].size()); }
    int flushCount() const { return m_flushes; }

    QSize sizeHint() const override { return {400, 173}; }
    QSize minimumSizeHint() const override { return {60, 40}; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    void fitAxes();
    // One paint soon, merged with the other batched repaints of the same moment.
    void paintSoon();

    std::array<QList<QPointF>, Channels> m_points;
    std::array<QList<QPointF>, Channels> m_shown;
    std::array<int, Channels> m_axisOf{0, 1, 0, 1, 1};
    std::array<bool, Channels> m_visible{true, false, false, false, false};
    std::array<bool, Channels> m_dirty{};
    std::array<bool, 2> m_axisVisible{true, true};
    bool m_xAxisVisible = true;
    Range m_x;
    std::array<Range, 2> m_y;
    bool m_tracking = true;
    int m_lineWidth = 1;
    Colours m_colours;
    int m_flushes = 0;
    QTimer m_paintTimer;
    QElapsedTimer m_sinceLastPaint;
};

} // namespace kamet::board
