#pragma once
// One instrument on the board: a framed panel with a caption bar that shows one catalogue
// parameter as an analog gauge, a digital read-out, a single LED or a column of captioned LEDs.
// TIOLED is the LED used inside panels.

#include "board/boardkinds.h"
#include "model/ecu.h"

#include <QAbstractButton>
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

class QLabel;

namespace kamet::board {

class TIOGauge;
class TIOPanel;

// 0x00BBGGRR, as colours are stored in themes and scheme-era files.
inline QColor QColorOf(uint32_t bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}
inline constexpr uint32_t Rgb(int r, int g, int b) {
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}
// Each channel minus delta, clamped; a negative delta lightens.
uint32_t Shade(uint32_t bgr, int delta);

enum TTypeViewPanel : uint8_t { tpv_None = 0, tpv_Digital = 1 };

// What a panel needs from the board that owns it.
class IPanelHost {
  public:
    virtual ~IPanelHost() = default;
    virtual TECU* PanelEcu() const = 0;
    virtual bool PanelsSuspended() const = 0;
    virtual bool PanelsActive() const = 0;
    virtual void SetMenuPanel(TIOPanel* panel) = 0;
    // A panel moved or changed size: the board may need to grow its scroll area.
    virtual void PanelGeometryChanged(TIOPanel*) {}
    // The user moved or resized a panel with the mouse (the board's layout changed).
    virtual void PanelChangedByUser(TIOPanel*) {}
};

class TIOLED : public QWidget {
    Q_OBJECT
  public:
    explicit TIOLED(QWidget* parent = nullptr);
    static constexpr int Size = 17;

    void SetOnColor(const QColor& c);
    void SetOffColor(const QColor& c);
    QColor OnColor() const { return m_on; }
    QColor OffColor() const { return m_off; }
    void SetLit(bool lit);
    bool Lit() const { return m_lit; }
    QColor CurrentColor() const { return m_lit ? m_on : m_off; }

    TECUItem* Item = nullptr; // the bit item of a column LED; null for a single LED

    QSize sizeHint() const override { return {Size, Size}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor m_on;
    QColor m_off;
    bool m_lit = false;
};

// The drop-down button in a panel's top-right corner.
class PanelToolButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit PanelToolButton(TIOPanel* panel);
    void setMenu(QMenu* menu) { m_menu = menu; }
    QMenu* menu() const { return m_menu; }
    QSize sizeHint() const override { return {15, 15}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    TIOPanel* m_panel;
    QPointer<QMenu> m_menu;
    bool m_hover = false;
};

class TIOPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TIOPanel(IPanelHost* host, QWidget* parent = nullptr);
    ~TIOPanel() override;

    // Published properties
    TTypeIOPanel IOTypePanel() const { return m_kind; }
    void SetIOTypePanel(TTypeIOPanel kind);
    TTypeViewPanel TypeViewPanel() const { return m_view; }
    void SetTypeViewPanel(TTypeViewPanel view);
    // Stores the view kind without rebuilding the content (the board sets the kind next).
    void StoreTypeViewPanel(TTypeViewPanel view) { m_view = view; }
    bool Movable = true;
    bool Sizeable = true;

    void SetReadOnly(bool flag) {
        Movable = !flag;
        Sizeable = !flag;
        update();
    }
    void SetHeadText(const QString& text);
    QString HeadText() const { return m_headText; }
    // The status text drawn on the face ("Нет данных", "Не поддерживается"); empty: none.
    void SetPanelText(const QString& text);
    QString PanelText() const { return m_panelText; }

    void UpdateValue();
    void ResetMinMax();

    int GaugeStyle = -1;
    bool HasData = true;
    bool PanelSupported = false;
    TECUItem* Item = nullptr;

    uint32_t BackColor = Rgb(255, 251, 240);
    uint32_t PointerColor = Rgb(0, 98, 145);
    uint32_t PointerMaxColor = Rgb(255, 0, 0);
    uint32_t PointerMinColor = Rgb(0, 128, 128);
    uint32_t LineColor = Rgb(70, 70, 70);
    uint32_t LabelColor = Rgb(0, 0, 0);
    uint32_t HeadColor = Rgb(235, 231, 220);
    uint32_t HeadFontColor = Rgb(75, 71, 60);
    uint32_t FlatBorderColor = Rgb(192, 192, 192);

    double LastReal = 0, MinReal = 0, MaxReal = 0;
    int32_t LastInt = 0, MinInt = 0, MaxInt = 0;

    // Content (owned through Qt parenthood); null when the form has none.
    TIOGauge* Gauge() const { return m_gauge; }
    TIOLED* SingleLed() const { return m_singleLed; }
    const std::vector<TIOLED*>& Leds() const { return m_leds; }
    QLabel* ValueLabel() const { return m_valueLabel; }
    QLabel* MaxLabel() const { return m_maxLabel; }
    QLabel* MinLabel() const { return m_minLabel; }
    PanelToolButton* ToolButton() const { return m_tool; }

    // Re-applies the colour fields to the content (gauge, labels) and repaints.
    void ApplyColourFields();
    // Shows or hides the gauge's maximum and minimum pointers.
    void SetMinMaxShow(bool show);
    // The menu of a right click on the panel (the board's popup menu).
    void SetPopupMenu(QMenu* menu) { m_popup = menu; }
    QMenu* PopupMenu() const { return m_popup; }

    // The caption bar's fonts and the LED captions' font.
    static QFont HeadFont();
    // The caption bar's font for the room it has now: a size or two smaller when the caption
    // would not fit whole at the normal size; HeadTextWhole says whether it fits even so.
    QFont FittedHeadFont() const;
    bool HeadTextWhole() const;
    QRect HeadTextRect() const;
    static QFont LedCaptionFont();

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

  private:
    void removeGauge();
    void removeLabels();
    void removeLeds();
    void buildGauge(const GaugeSpec& spec);
    void buildDigital(bool withMinMax);
    void buildLedColumn(const std::vector<TTypeIOPanel>& bits);
    void buildSingleLed();
    void setLimits(int minW, int minH, int maxH);
    void resizeRule();
    void placeToolButton();
    bool inSizeGrip(const QPoint& p) const;
    QLabel* makeLabel(int x, int y, int pt);
    void placeMinMaxLabels();
    // The value whose change makes an LED column refresh: the group register, together with the
    // other register whose bits the column shows.
    int32_t groupStamp() const;

    IPanelHost* m_host;
    TTypeIOPanel m_kind = tio_None;
    TTypeViewPanel m_view = tpv_None;
    QString m_headText;
    QString m_panelText;
    PanelToolButton* m_tool = nullptr;
    TIOGauge* m_gauge = nullptr;
    TIOLED* m_singleLed = nullptr;
    std::vector<TIOLED*> m_leds;
    QLabel* m_valueLabel = nullptr;
    QLabel* m_maxLabel = nullptr;
    QLabel* m_minLabel = nullptr;
    bool m_minMaxShow = true;
    QPointer<QMenu> m_popup;

    enum class Drag { None, Move, Size } m_drag = Drag::None;
    QPoint m_dragStart;
    QRect m_dragGeometry;
};

} // namespace kamet::board
