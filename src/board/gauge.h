#pragma once
// The analog gauge of an instrument panel: a scale arc with major and minor ticks and their
// labels, a pointer on a hub, the maximum and minimum pointers, and the value text. Everything is
// drawn with QPainter, antialiased; the static part (ticks, arc, labels) is cached in a pixmap at
// the device pixels it covers (the screen's pixel ratio and the board's scale), so a value change
// only costs the pointer.

#include <QColor>
#include <QFont>
#include <QLineF>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace kamet::board {

class TIOGauge : public QWidget {
    Q_OBJECT
  public:
    // style 1: 270 degrees from the lower left, value text top left, no arc line.
    // style 2: 280 degrees with an outer arc, minor ticks outside, value text at the bottom.
    explicit TIOGauge(int style, QWidget* parent = nullptr);

    int style() const { return m_style; }
    static constexpr int DefaultMajorTicks = 5;

    void setScale(double minimum, double maximum);
    double scaleMin() const { return m_min; }
    double scaleMax() const { return m_max; }
    void setMajorTicks(int count);
    int majorTicks() const { return m_major; }
    void setMinorTicks(int count);

    // The pointer position; the maximum and minimum pointers follow it.
    void setPosition(double value);
    double position() const { return m_position; }
    double currentMax() const { return m_curMax; }
    double currentMin() const { return m_curMin; }
    // Both extreme pointers restart at the current position.
    void resetMaxMin();
    void setShowMaxMin(bool show);
    bool showMaxMin() const { return m_showMaxMin; }
    // While the colours are being chosen both extreme pointers sit at the scale's ends and are
    // drawn even when the board has them switched off. The recorded extremes go on underneath,
    // so ending the preview loses nothing.
    void setLimitsPreview(bool on);
    // Where the extreme pointers are drawn now, or nothing when they are not drawn.
    std::optional<std::pair<double, double>> shownMaxMin() const;

    void setValueText(const QString& text);
    QString valueText() const { return m_valueText; }
    // The unit drawn after the value ("850 об/мин"); empty: the number alone.
    void setUnit(const QString& unit);
    QString unit() const { return m_unit; }
    // The read-out as drawn: the value text and the unit.
    QString shownText() const;

    // Sizes from the panel's resize rule: fonts in points, hub and pointer in pixels.
    void setSizes(int valuePt, int tickPt, int hub, int pointer);
    int valueFontPt() const { return m_valuePt; }
    int tickFontPt() const { return m_tickPt; }
    int hubSize() const { return m_hub; }
    int pointerSize() const { return m_pointer; }

    struct Colours {
        QColor face, pointer, pointerMax, pointerMin, ticks, labels;
    };
    void setColours(const Colours& c);
    const Colours& colours() const { return m_colours; }

    // Angle of a value on the scale in degrees, counter-clockwise from three o'clock; values
    // outside the scale stop at its ends.
    double angleFor(double value) const;
    double startAngle() const { return m_style == 2 ? 230.0 : 225.0; }
    double arcRange() const { return m_style == 2 ? 280.0 : 270.0; }

    // What the dial draws where, for the current size, scale and value text. The value text goes
    // where it touches none of the scale's strokes, labels or the hub, shrinking when it must.
    struct Layout {
        std::vector<QLineF> strokes; // ticks and the arc, as straight pieces
        double strokeWidth = 1;      // the widest pen the strokes are drawn with
        std::vector<QRectF> labels;  // the tick labels' boxes
        std::vector<QString> labelTexts;
        QRectF hub;        // the hub's bounding box (a circle inside it)
        QFont valueFont;   // the read-out's font
        QRectF value;      // the read-out's box
        bool clear = true; // false only when no place and size kept it off the scale
    };
    Layout layout() const { return layoutFor(m_valueText); }
    // The layout for a value text; the unit is added to it here.
    Layout layoutFor(const QString& value) const;

    // The parts of the dial, separately, so a test can see what ink lands where.
    enum Part { ScalePart = 1, ValuePart = 2, HubPart = 4, PointersPart = 8, AllParts = 15 };
    void paintParts(QPainter& p, int parts) const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    struct Geometry {
        QPointF centre;
        double outer = 0; // outermost radius used
        double arc = 0;   // scale radius
        double k = 1;     // size factor against a 150-pixel gauge
    };
    Geometry dialGeometry() const;
    Layout scaleLayout() const;
    void placeValue(Layout& l, const QString& text) const;
    void paintScale(QPainter& p, const Layout& l) const;
    void paintPointers(QPainter& p) const;
    void renderBackground(qreal ratio);
    static QFont fontPt(int pt, double capPx = 0);
    QString withUnit(const QString& text) const;

    int m_style;
    double m_min = 0, m_max = 100;
    int m_major = DefaultMajorTicks;
    int m_minor = 4;
    double m_position = 0, m_curMax = 0, m_curMin = 0;
    bool m_showMaxMin = true;
    bool m_limitsPreview = false;
    QString m_valueText;
    QString m_unit;
    int m_valuePt = 10, m_tickPt = 8, m_hub = 10, m_pointer = 6;
    Colours m_colours;
    QPixmap m_cache;
    bool m_cacheValid = false;
    // The read-out's place, fitted to a text as wide as the scale's own numbers with a decimal,
    // so the value does not jump about as it changes; a wider text is fitted on its own.
    Layout m_layout;
};

} // namespace kamet::board
