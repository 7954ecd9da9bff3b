#pragma once
// The five-channel chart under the board: one X axis of seconds of stream time and either two
// shared Y axes (large values on the left, small ones on the right) or, with the per-channel
// scale, one Y axis per channel, each fitted to its own values and coloured like its trace.
// Points are collected in plain buffers while frames arrive; only when the frame processor asks
// for a repaint are the shown slices taken, the ranges fitted and one paint scheduled, so a fast
// stream costs one paint per batch rather than one per point. While paused, points are still
// collected (and trimmed) but the picture stands still; resuming jumps to the live end. Under the
// mouse a read-out gives the time and each channel's value with its unit. The widget paints
// itself: traces, grid, scales, labels and a legend; a label that has no room is left out, never
// cut or drawn over another.

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>

namespace kamet::board {

class BoardChart : public QWidget {
    Q_OBJECT
  public:
    static constexpr int Channels = 5;
    // While tracking, the X axis spans about the time this many samples take.
    static constexpr int XSpan = 200;
    // The shortest time between two paints the batched repaints ask for: a stream's frames come
    // faster than the eye follows a scrolling trace, so their repaints are merged up to this.
    static constexpr int MinPaintMs = 100;

    explicit BoardChart(QWidget* parent = nullptr);

    // x in seconds of stream time.
    void addPoint(int ch, double x, double y);
    void dropOldest(int ch, int count);
    void clearChannel(int ch);
    void clearAll();
    // Takes the shown part of the buffered points, fits the axes and repaints (the batched
    // repaint). Does nothing to the picture while paused.
    void flush();
    // Axis of a channel: 0 "Y-Axis 1" (left), 1 "Y-Axis 2" (right).
    void setChannelAxis(int ch, int axis);
    void setChannelVisible(int ch, bool visible);
    // What the legend and the read-out call a channel, and how many decimals its values have.
    void setChannelLabel(int ch, const QString& caption, const QString& unit, int decimals);
    QString channelCaption(int ch) const { return m_caption[ch]; }
    QString channelUnit(int ch) const { return m_unit[ch]; }
    void setAxisVisible(int axis, bool visible);
    void setXAxisVisible(bool visible);
    void setTracking(bool tracking) { m_tracking = tracking; }
    // Each channel on its own scale instead of the two shared axes.
    void setPerChannelScale(bool on);
    bool perChannelScale() const { return m_perChannel; }
    // The picture stands still; points keep being collected. Resuming shows the live end.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    // Reset ranges: X from 0 over a span still to be learnt, Y1 700..1000, Y2 0..5.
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
    // The range a channel was last drawn in (its own with the per-channel scale, else its
    // axis's).
    Range channelRange(int ch) const;

    int pointCount(int ch) const { return int(m_points[ch].size()); }
    const QList<QPointF>& points(int ch) const { return m_points[ch]; }
    // Points taken for drawing at the last flush.
    int seriesPointCount(int ch) const { return int(m_shown[ch].size()); }
    const QList<QPointF>& shownPoints(int ch) const { return m_shown[ch]; }
    int flushCount() const { return m_flushes; }

    // The read-out at a widget x: the time there and, per channel, the shown sample nearest to
    // it (none where the line is not drawn). valid is false outside the plot.
    struct Readout {
        bool valid = false;
        double time = 0;
        std::array<bool, Channels> has{};
        std::array<double, Channels> value{};
        std::array<double, Channels> sampleTime{};
        QStringList lines; // as drawn: the time, then "caption: value unit" per channel
    };
    Readout readoutAt(int x) const;
    // The read-out under the mouse, or an invalid one when the mouse is not over the plot.
    Readout cursorReadout() const;
    // Where stream time t was drawn at the last paint.
    double pixelOf(double t) const;
    QRect plotRect() const { return m_plot; }

    // Every label, title and legend entry drawn by the last paint, with its box.
    struct DrawnText {
        QString text;
        QRect rect;
    };
    const QList<DrawnText>& drawnTexts() const { return m_drawn; }

    // How a time on the X axis reads for a tick step: seconds ("12.5") below a minute,
    // "m:ss" above.
    static QString timeLabel(double t, double step, double spanMax);

    QSize sizeHint() const override { return {400, 173}; }
    QSize minimumSizeHint() const override { return {60, 40}; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

  private:
    void takeShown();
    void fitX();
    void fitY();
    QString valueText(int ch, double v) const;
    // One paint soon, merged with the other batched repaints of the same moment.
    void paintSoon();

    std::array<QList<QPointF>, Channels> m_points;
    std::array<QList<QPointF>, Channels> m_shown;
    std::array<int, Channels> m_axisOf{0, 1, 0, 1, 1};
    std::array<bool, Channels> m_visible{true, false, false, false, false};
    std::array<QString, Channels> m_caption;
    std::array<QString, Channels> m_unit;
    std::array<int, Channels> m_decimals{};
    std::array<bool, 2> m_axisVisible{true, true};
    bool m_xAxisVisible = true;
    Range m_x;
    double m_span = 0; // seconds the tracking X axis spans; 0: not yet known
    std::array<Range, 2> m_y;
    std::array<Range, Channels> m_fit{};        // each channel's padded extent (per-channel scale)
    std::array<bool, Channels> m_fitted{};      // m_fit holds something
    std::array<Range, Channels> m_drawnRange{}; // the range each channel was last drawn in
    bool m_tracking = true;
    bool m_perChannel = false;
    bool m_paused = false;
    int m_lineWidth = 1;
    Colours m_colours;
    int m_flushes = 0;
    int m_cursorX = -1;
    QRect m_plot;
    QList<DrawnText> m_drawn;
    QTimer m_paintTimer;
    QElapsedTimer m_sinceLastPaint;
};

} // namespace kamet::board
