#pragma once
// The instrument board: a scrollable area on which the user arranges instrument panels. It owns
// the panels and the colour theme, offers the menus that add, retype and remove panels, switches
// them between design and monitoring mode, refreshes them, and reads and writes their layout in
// a scheme file.

#include "board/iopanel.h"
#include "storage/pnlcolor.h"

#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;

namespace kamet {
class XmlAppStorage;
}

namespace kamet::board {

// Drag payload of a parameter node: the kind as ASCII decimal.
inline constexpr const char* kKindMimeType = "application/x-kamet-kind";

class TIOItemViewer : public QScrollArea, public IPanelHost {
    Q_OBJECT
  public:
    explicit TIOItemViewer(QWidget* parent = nullptr);
    ~TIOItemViewer() override;

    // Published properties
    bool IOReadOnly = false;
    XmlAppStorage* IOXMLFileStorage = nullptr;
    bool IOActive() const { return m_active; }
    void SetIOActive(bool active);
    bool IOMinMaxShow() const { return m_minMaxShow; }
    void SetIOMinMaxShow(bool show);

    TPnlColor Colors;
    TECU* Ecu = nullptr;
    // A panel that failed while the viewer went on with the others; the board counts and says
    // it as it does a failing window.
    std::function<void(const std::exception&)> OnPanelFailure;
    bool Destroying = false;
    bool Suspended() const { return m_suspended; }
    void SetSuspended(bool flag);

    QMenu* KindMenu() const { return m_kindMenu; }
    QMenu* DeleteMenu() const { return m_deleteMenu; }
    TIOPanel* MenuPanel() const { return m_menuPanel; }
    // The board's own popup menu, given to every panel it adds.
    void SetBoardPopupMenu(QMenu* menu) { m_popup = menu; }
    QMenu* BoardPopupMenu() const { return m_popup; }

    // The panels in creation order (= the order of the scheme entries).
    const std::vector<TIOPanel*>& Panels() const { return m_panels; }
    QWidget* Canvas() const { return m_canvas; }

    TIOPanel* AddPanel(int kind, int view, QMenu* popup, int height, int width, int top, int left);
    // A panel added by the user near the middle of what the board shows: from there it steps
    // down and right until it covers no other panel (or, on a full board, until it sits on no
    // other panel's corner), so a new panel never hides one that is there.
    TIOPanel* AddPanelAtCentre(int kind);
    // A parameter node dropped at a point of the canvas; a drop exactly on another panel's
    // corner steps aside the same way.
    TIOPanel* DropKind(int kind, const QPoint& canvasPos);
    // Where a new panel of that size goes when asked for at the point.
    QPoint FreeSpot(const QPoint& wanted, const QSize& size, bool mustNotOverlap) const;
    static constexpr int kCascadeStep = 24;
    void RemoveAllPanels();
    void RemovePanel(TIOPanel* panel);
    void BuildKindMenu();
    // Hides the kind entries whose parameter the ECU does not support (after a connection).
    void HideUnsupportedKinds();

    void LoadScheme();
    // Writes the panel entries into the storage (the caller writes the file).
    void SaveScheme();

    void UpdateAll();
    void UpdateAndResetAll();
    void ResetAllMinMax();
    // Every gauge shows its extreme pointers at the ends of its scale (colour preview) or, when
    // switched off again, as the board has them.
    void SetLimitsPreview(bool on);
    void ApplyColors();
    void ApplyColorsToPanel(TIOPanel* panel);
    // Register 0x08 of the A/T ECU changed: columns showing its reverse switch refresh next time.
    void AtSwitchesChanged();

    // "По размеру окна": while monitoring, the whole board is drawn at one scale that fits it
    // into the room the board has (the aspect kept), as vectors at that scale, and the mouse
    // reaches the panels through the same scale. Design mode shows the board 1:1 where the
    // scheme places it, so panels are moved and sized in scheme pixels.
    void SetFitToWindow(bool on);
    bool FitToWindow() const { return m_fit; }
    // The board is shown scaled now (fit on and monitoring).
    bool Fitted() const { return m_proxy != nullptr; }
    // The scale in use; 1 when the board is shown as it is.
    double FitScale() const { return m_proxy ? m_scale : 1.0; }
    // What shows the scaled board (null before the first fitted run).
    QGraphicsView* FitView() const { return m_fitView; }
    // The part of the canvas the panels take, with the margin the board keeps around them.
    QRect ContentRect() const;

    // Menu commands on MenuPanel (public so the menus can be driven without a mouse).
    void KindChosen(int kind);
    void ToggleDigitalAnalog();
    void DeleteMenuPanel();

    // Called for the message shown when a retype is refused while monitoring.
    std::function<void(const QString&)> onRefusal;

    // IPanelHost
    TECU* PanelEcu() const override { return Ecu; }
    bool PanelsSuspended() const override { return m_suspended; }
    bool PanelsActive() const override { return m_active; }
    void SetMenuPanel(TIOPanel* panel) override;
    void PanelGeometryChanged(TIOPanel*) override;
    void PanelChangedByUser(TIOPanel*) override { emit userChanged(); }

  signals:
    // The user changed the board: a panel added, removed, retyped, moved or resized.
    void userChanged();
    // The user added this panel (the quick-add buttons, "Добавить", a drop from the browser).
    void panelAddedByUser(TIOPanel* panel);

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    void failed(const std::exception& e) {
        if (OnPanelFailure) OnPanelFailure(e);
    }
    void growCanvas();
    // Moves the canvas into the scaling view or back into the scroll area as the fit switch
    // and the mode say, and fits the scale to the room.
    void applyFit();
    void fitScale();
    void forPanels(const std::function<void(TIOPanel*)>& fn);

    QWidget* m_canvas = nullptr;
    std::vector<TIOPanel*> m_panels;
    QMenu* m_kindMenu = nullptr;
    QMenu* m_deleteMenu = nullptr;
    QPointer<QMenu> m_popup;
    QPointer<TIOPanel> m_menuPanel;
    QAction* m_digitalAnalog = nullptr;
    bool m_active = false;
    bool m_minMaxShow = false;
    bool m_suspended = false;
    bool m_fit = false;
    double m_scale = 1.0;
    QGraphicsScene* m_fitScene = nullptr;
    QGraphicsView* m_fitView = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr; // holds the canvas while the board is fitted
};

} // namespace kamet::board
