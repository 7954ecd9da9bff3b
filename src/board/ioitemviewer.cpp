/*
 * Keeps the instrument panels as children of one canvas widget inside the scroll area, and lists
 * them in m_panels in creation order; a panel's destroyed signal removes it from that list. The
 * kind and delete menus are shared by all panels: a panel names itself through SetMenuPanel, and
 * each menu command takes that panel and clears it before acting. SetIOActive switches between
 * design and monitoring. In monitoring with fit on, applyFit moves the canvas into a scaled
 * QGraphicsScene; otherwise growCanvas sizes the canvas to cover the panels and the viewport. Most
 * work done on every panel goes through forPanels, which reports a throwing panel through
 * OnPanelFailure and carries on with the rest.
 */
#include "board/ioitemviewer.h"

#include "board/gauge.h"
#include "storage/schemefile.h"
#include "storage/xmlstorage.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>

namespace kamet::board {

namespace {
// Data tags for the kind menu's entries that are not kinds; they are zero or below, so they never
// match a kind number in the aboutToShow check or in HideUnsupportedKinds.
constexpr int kTagSeparator = -2;
constexpr int kTagDigitalAnalog = -3;
constexpr int kTagAdd = -4; // the entry the file format calls "-2" too; kept apart here
constexpr int kTagDelete = -1;
// Passed to onRefusal when a retype is asked for while monitoring.
const QString kRefusal = QStringLiteral("Остановите опрос и повторите операцию.");
} // namespace

TIOItemViewer::TIOItemViewer(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("io_viewer"));
    setFrameShape(QFrame::NoFrame);
    // The canvas size is set by growCanvas or fitScale, not by the scroll area, so the canvas can
    // be larger than the viewport and scroll.
    setWidgetResizable(false);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("io_canvas"));
    m_canvas->setAutoFillBackground(true);
    m_canvas->setAcceptDrops(true);
    // The filter accepts drops of a kind payload on the canvas; see eventFilter.
    m_canvas->installEventFilter(this);
    setWidget(m_canvas);
    m_canvas->resize(viewport()->size());

    m_deleteMenu = new QMenu(this);
    m_deleteMenu->setObjectName(QStringLiteral("DeleteMenu"));
    connect(m_deleteMenu->addAction(QStringLiteral("Удалить")), &QAction::triggered, this,
            &TIOItemViewer::DeleteMenuPanel);
    m_kindMenu = new QMenu(this);
    m_kindMenu->setObjectName(QStringLiteral("KindMenu"));
    connect(m_kindMenu, &QMenu::aboutToShow, this, [this] {
        // With no menu panel, -100 matches no kind, so every entry is left unchecked.
        const int kind = m_menuPanel ? int(m_menuPanel->IOTypePanel()) : int(-100);
        for (QAction* a : m_kindMenu->actions())
            if (a->isCheckable()) a->setChecked(a->data().toInt() == kind);
    });
    BuildKindMenu();
    ApplyColors();
}

TIOItemViewer::~TIOItemViewer() {
    // Set first, so forPanels, ApplyColors and ApplyColorsToPanel stop early and RemoveAllPanels
    // skips growCanvas while the viewer is being torn down.
    Destroying = true;
    RemoveAllPanels();
    // The canvas goes with the scroll area, not with the scene's proxy.
    if (m_proxy) {
        // Detaching the canvas from the proxy first keeps the proxy from taking the canvas with
        // it.
        m_proxy->setWidget(nullptr);
        setWidget(m_canvas);
    }
}

void TIOItemViewer::forPanels(const std::function<void(TIOPanel*)>& fn) {
    // A copy: a panel may go away while the loop runs (its menu deletes it).
    const std::vector<TIOPanel*> panels = m_panels;
    for (TIOPanel* p : panels) {
        // Checked before each panel, because fn may end up destroying the viewer.
        if (Destroying) return;
        try {
            fn(p);
        } catch (const std::exception& e) {
            failed(e);
            // one broken panel must not stop the others
        }
    }
}

void TIOItemViewer::BuildKindMenu() {
    m_kindMenu->clear();
    auto* group = new QActionGroup(m_kindMenu);
    group->setExclusive(true);
    // The kinds offered depend on the ECU's profile; with no ECU the default profile is used.
    const uint8_t profile = Ecu ? Ecu->Profile : uint8_t(ProfileDefault);
    for (TTypeIOPanel k : KindMenuKinds(profile)) {
        QAction* a = m_kindMenu->addAction(GetCaption(k));
        a->setData(int(k));
        a->setCheckable(true);
        a->setActionGroup(group);
        connect(a, &QAction::triggered, this, [this, k] { KindChosen(k); });
    }
    m_kindMenu->addSeparator()->setData(kTagSeparator);
    m_digitalAnalog = m_kindMenu->addAction(QStringLiteral("Digital-Analog"));
    m_digitalAnalog->setData(kTagDigitalAnalog);
    connect(m_digitalAnalog, &QAction::triggered, this, &TIOItemViewer::ToggleDigitalAnalog);
    m_kindMenu->addSeparator()->setData(kTagSeparator);
    QAction* add = m_kindMenu->addAction(QStringLiteral("Добавить"));
    add->setData(kTagAdd);
    // "Добавить" works without a menu panel: it adds a tio_CAS_Pos panel near the middle of the
    // view.
    connect(add, &QAction::triggered, this, [this] {
        m_menuPanel = nullptr;
        AddPanelAtCentre(tio_CAS_Pos);
    });
    QAction* del = m_kindMenu->addAction(QStringLiteral("Удалить"));
    del->setData(kTagDelete);
    connect(del, &QAction::triggered, this, &TIOItemViewer::DeleteMenuPanel);
}

void TIOItemViewer::HideUnsupportedKinds() {
    if (!Ecu) return;
    for (QAction* a : m_kindMenu->actions()) {
        const int kind = a->data().toInt();
        // Skips separators, Digital-Analog, Добавить and Удалить (none is checkable) and any
        // number outside the catalogue.
        if (!a->isCheckable() || kind <= 0 || kind >= KindCount) continue;
        TECUItem* item = ListedItem(*Ecu, TTypeIOPanel(kind));
        // Hidden only when the ECU lists the item and marks it unsupported; a kind with no listed
        // item stays visible, and nothing here shows an entry again.
        if (item && !item->Supported) a->setVisible(false);
    }
}

void TIOItemViewer::SetMenuPanel(TIOPanel* panel) {
    m_menuPanel = panel;
}

void TIOItemViewer::KindChosen(int kind) {
    // The panel is taken and cleared before anything else, so a second trigger without a new
    // SetMenuPanel does nothing; m_menuPanel is a QPointer, so a panel deleted meanwhile reads as
    // null.
    TIOPanel* p = m_menuPanel;
    m_menuPanel = nullptr;
    if (!p) return;
    if (m_active) {
        if (onRefusal) onRefusal(kRefusal);
        return;
    }
    p->SetIOTypePanel(TTypeIOPanel(kind));
    ApplyColorsToPanel(p);
    emit userChanged();
}

void TIOItemViewer::ToggleDigitalAnalog() {
    TIOPanel* p = m_menuPanel;
    m_menuPanel = nullptr;
    if (!p) return;
    // Any view other than digital becomes digital; digital goes back to none.
    p->SetTypeViewPanel(p->TypeViewPanel() == tpv_Digital ? tpv_None : tpv_Digital);
    ApplyColorsToPanel(p);
    emit userChanged();
}

void TIOItemViewer::DeleteMenuPanel() {
    TIOPanel* p = m_menuPanel;
    m_menuPanel = nullptr;
    if (!p) return;
    RemovePanel(p);
    emit userChanged();
}

TIOPanel* TIOItemViewer::AddPanel(int kind, int view, QMenu* popup, int height, int width, int top,
                                  int left) {
    // Kinds outside the catalogue (0, or above the last kind) have no content to show.
    if (kind <= tio_None || kind >= KindCount || !Ecu) return nullptr;
    // Parented to the canvas and kept hidden until kind, colours and size are set, then shown in
    // one step.
    auto* p = new TIOPanel(this, m_canvas);
    p->hide();
    ApplyColorsToPanel(p);
    p->SetReadOnly(IOReadOnly);
    p->ToolButton()->setMenu(UsesKindMenu(kind) ? m_kindMenu : m_deleteMenu);
    // Any view number other than digital is stored as none.
    p->StoreTypeViewPanel(view == tpv_Digital ? tpv_Digital : tpv_None);
    p->SetMinMaxShow(m_minMaxShow);
    m_panels.push_back(p);
    // Keeps m_panels free of deleted panels wherever the delete comes from; for a panel already
    // erased by RemovePanel or RemoveAllPanels this erase finds nothing.
    connect(p, &QObject::destroyed, this, [this, p] {
        m_panels.erase(std::remove(m_panels.begin(), m_panels.end(), p), m_panels.end());
    });
    try {
        p->SetIOTypePanel(TTypeIOPanel(kind));
        ApplyColorsToPanel(p);
        p->move(left, top);
        // No bigger than the screen shows: a gauge keeps a picture of its whole face, so a
        // size from a file must not make it take gigabytes.
        QSize most(kMaxSchemeExtent, kMaxSchemeExtent);
        if (const QScreen* sc = screen()) most = most.boundedTo(sc->virtualSize());
        // A stored size of 0 means 150; each side is then capped by kMaxSchemeExtent and by the
        // virtual screen size when a screen is known.
        p->resize(std::min(width == 0 ? 150 : width, most.width()),
                  std::min(height == 0 ? 150 : height, most.height()));
    } catch (const std::exception& e) {
        failed(e);
        // the panel stays as far as it got
    }
    // Shown and counted even if setting it up threw part way.
    p->show();
    p->SetPopupMenu(popup);
    growCanvas();
    return p;
}

QPoint TIOItemViewer::FreeSpot(const QPoint& wanted, const QSize& size, bool mustNotOverlap) const {
    const QPoint step(kCascadeStep, kCascadeStep);
    auto onCorner = [this](const QPoint& at) {
        for (const TIOPanel* p : m_panels)
            if ((p->pos() - at).manhattanLength() < kCascadeStep) return true;
        return false;
    };
    if (mustNotOverlap) {
        // The first spot down and right that covers nothing, while it is still in view.
        const QRect view(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()),
                         viewport()->size());
        for (QPoint at = wanted;; at += step) {
            const QRect r(at, size);
            // The wanted point is always tried; later steps stop once the candidate's centre
            // leaves the view. Example: a 150x150 panel at (100,100) covers (100..249); stepping
            // by 24 from (100,100), (244,244) still touches it, and (268,268) is the first clear
            // spot.
            if (at != wanted && !view.contains(r.center())) break;
            bool covers = false;
            for (const TIOPanel* p : m_panels)
                covers = covers || p->geometry().intersects(r);
            if (!covers) return at;
        }
    }
    // A full board: a cascade, each new panel clear of the corners of the others.
    QPoint at = wanted;
    while (onCorner(at))
        at += step;
    return at;
}

TIOPanel* TIOItemViewer::AddPanelAtCentre(int kind) {
    const QSize v = viewport()->size();
    // Canvas coordinates of a point 100 pixels up and left of the viewport's centre, at least 10
    // from its edge: an 800x600 view scrolled to 0,0 gives left 300, top 200.
    const int top = std::max(v.height() / 2 - 100, 10) + verticalScrollBar()->value();
    const int left = std::max(v.width() / 2 - 100, 10) + horizontalScrollBar()->value();
    TIOPanel* p = AddPanel(kind, tpv_None, m_popup, 0, 0, top, left);
    if (!p) return nullptr;
    // Placed once its kind has given it its real size.
    m_panels.erase(std::remove(m_panels.begin(), m_panels.end(), p), m_panels.end());
    p->move(FreeSpot(QPoint(left, top), p->size(), true));
    m_panels.push_back(p);
    growCanvas();
    emit panelAddedByUser(p);
    emit userChanged();
    return p;
}

TIOPanel* TIOItemViewer::DropKind(int kind, const QPoint& pos) {
    if (kind <= tio_None || kind >= KindCount) return nullptr;
    // The size is unknown before the kind is applied, so 150x150 is used, and only the corner
    // cascade applies.
    const QPoint at = FreeSpot(pos, QSize(150, 150), false);
    TIOPanel* p = AddPanel(kind, tpv_None, m_popup, 0, 0, at.y(), at.x());
    if (!p) return nullptr;
    emit panelAddedByUser(p);
    emit userChanged();
    return p;
}

void TIOItemViewer::RemovePanel(TIOPanel* panel) {
    if (!panel) return;
    m_panels.erase(std::remove(m_panels.begin(), m_panels.end(), panel), m_panels.end());
    if (m_menuPanel == panel) m_menuPanel = nullptr;
    delete panel;
}

void TIOItemViewer::RemoveAllPanels() {
    m_menuPanel = nullptr;
    // Popped before the delete, so the destroyed handler's erase finds nothing and the loop always
    // sees a consistent list.
    while (!m_panels.empty()) {
        TIOPanel* p = m_panels.back();
        m_panels.pop_back();
        delete p;
    }
    if (!Destroying) growCanvas();
}

void TIOItemViewer::LoadScheme() {
    if (!IOXMLFileStorage || !Ecu) return;
    // Painting is held off for the whole load; the catch lets SetSuspended(false) run even when
    // reading fails.
    SetSuspended(true);
    try {
        RemoveAllPanels();
        // Read before the panels are added, because AddPanel hands IOReadOnly to each one.
        IOReadOnly = readSchemeOptions(*IOXMLFileStorage).readOnly;
        for (const SchemePanel& sp : readSchemePanels(*IOXMLFileStorage)) {
            // A null result is ignored: entries with a kind outside the catalogue are skipped and
            // are absent from the next SaveScheme.
            AddPanel(sp.type, sp.typeview, m_popup, sp.height, sp.width, sp.top, sp.left);
        }
    } catch (const std::exception& e) {
        failed(e);
    }
    SetSuspended(false);
}

void TIOItemViewer::SaveScheme() {
    if (!IOXMLFileStorage) return;
    std::vector<SchemePanel> out;
    // Entries are written in m_panels order, which LoadScheme restores.
    for (TIOPanel* p : m_panels) {
        SchemePanel sp;
        sp.type = p->IOTypePanel();
        sp.typeview = p->TypeViewPanel();
        sp.left = p->x();
        sp.top = p->y();
        sp.width = p->width();
        sp.height = p->height();
        out.push_back(sp);
    }
    writeSchemePanels(*IOXMLFileStorage, out);
}

void TIOItemViewer::SetSuspended(bool flag) {
    m_suspended = flag;
    // Bulk changes (loading, mode switch) paint once, at the end.
    m_canvas->setUpdatesEnabled(!flag);
    if (!flag)
        for (TIOPanel* p : m_panels)
            p->update();
}

void TIOItemViewer::UpdateAll() {
    for (TIOPanel* p : m_panels) {
        // Any of these conditions ends the whole pass, not just this panel.
        if (m_suspended || !m_active || Destroying) return;
        try {
            p->UpdateValue();
        } catch (const std::exception& e) {
            failed(e);
        }
    }
}

void TIOItemViewer::UpdateAndResetAll() {
    forPanels([](TIOPanel* p) {
        p->UpdateValue();
        p->ResetMinMax();
    });
}

void TIOItemViewer::ResetAllMinMax() {
    forPanels([](TIOPanel* p) {
        // Only panels with a gauge or a value label keep extremes to reset.
        if (p->Gauge() || p->ValueLabel()) p->ResetMinMax();
    });
}

void TIOItemViewer::SetLimitsPreview(bool on) {
    forPanels([on](TIOPanel* p) {
        if (p->Gauge()) p->Gauge()->setLimitsPreview(on);
    });
}

void TIOItemViewer::SetIOMinMaxShow(bool show) {
    m_minMaxShow = show;
    forPanels([show](TIOPanel* p) {
        if (!p->Gauge()) return;
        p->SetMinMaxShow(show);
        // After the switch the extremes restart from the current value.
        p->ResetMinMax();
    });
}

void TIOItemViewer::SetIOActive(bool active) {
    if (Destroying) {
        // While being destroyed only the flag is recorded; no panel is touched.
        m_active = active;
        return;
    }
    m_active = active;
    // Values are read and extremes reset before the loop, so the children's visibility there
    // follows HasData after that update.
    if (active) UpdateAndResetAll();
    SetSuspended(true);
    forPanels([this, active](TIOPanel* p) {
        if (active) {
            for (QObject* o : p->children())
                if (auto* w = qobject_cast<QWidget*>(o)) w->setVisible(p->HasData);
            if (TECUItem* it = p->Item) {
                // Each item's stored values restart from zero when monitoring begins.
                it->Raw1 = it->Raw2 = 0;
                it->RealValue = 0;
                it->IntValue = 0;
                it->BitValue = false;
                it->ValueText = QStringLiteral("0");
            }
            if (!p->HasData) {
                // Panels without data get red shades and a text saying whether the parameter is
                // only missing or not supported.
                p->BackColor = TPnlColor::ShadeColor(TPnlColor::Rgb(255, 0, 0), -200);
                p->HeadColor = TPnlColor::ShadeColor(TPnlColor::Rgb(255, 0, 0), -100);
                p->HeadFontColor = TPnlColor::Rgb(255, 255, 0);
                p->SetPanelText(p->PanelSupported ? QStringLiteral("Нет данных")
                                                  : QStringLiteral("Не поддерживается"));
                p->ApplyColourFields();
            }
        } else {
            for (QObject* o : p->children())
                if (auto* w = qobject_cast<QWidget*>(o)) w->setVisible(true);
            p->SetPanelText(QString());
            p->HasData = true;
            p->PanelSupported = true;
            // Theme colours go back only when the red no-data colours were set, or the head or
            // background otherwise differs from the theme.
            if (p->BackColor != Colors.PanelBackGround || p->HeadColor != Colors.Head)
                ApplyColorsToPanel(p);
        }
        // Design mode lets panels be sized, moved and retyped through the tool button; monitoring
        // takes all three away.
        p->Sizeable = !active;
        p->Movable = !active;
        p->ToolButton()->setVisible(!active);
        p->update();
    });
    // Runs after m_active is set, because fitting depends on it.
    applyFit();
    SetSuspended(false);
}

void TIOItemViewer::ApplyColors() {
    if (Destroying) return;
    QPalette pal = m_canvas->palette();
    pal.setColor(QPalette::Window, QColorOf(Colors.BackGround));
    m_canvas->setPalette(pal);
    viewport()->setPalette(pal);
    // Refits so the fitted view's margins take the new background colour.
    fitScale();
    forPanels([this](TIOPanel* p) { ApplyColorsToPanel(p); });
}

void TIOItemViewer::ApplyColorsToPanel(TIOPanel* p) {
    if (Destroying || !p) return;
    p->BackColor = Colors.PanelBackGround;
    p->PointerColor = Colors.Pointer;
    p->PointerMaxColor = Colors.PointerMax;
    p->PointerMinColor = Colors.PointerMin;
    p->LineColor = Colors.Line;
    p->LabelColor = Colors.Label;
    p->HeadFontColor = Colors.LabelHead;
    p->HeadColor = Colors.Head;
    p->FlatBorderColor = Colors.PanelBorder;
    p->ApplyColourFields();
}

void TIOItemViewer::AtSwitchesChanged() {
    for (TIOPanel* p : m_panels)
        if (p->IOTypePanel() == tio_AT__0xA) p->LastInt = ~p->LastInt;
}

void TIOItemViewer::PanelGeometryChanged(TIOPanel*) {
    growCanvas();
}

QRect TIOItemViewer::ContentRect() const {
    QRect all;
    for (TIOPanel* p : m_panels)
        all |= p->geometry().adjusted(0, 0, 5, 5);
    // From the canvas's corner: the scheme's own margin above and left of the panels is kept.
    return all.isEmpty() ? QRect() : QRect(QPoint(0, 0), all.bottomRight());
}

void TIOItemViewer::growCanvas() {
    // While fitted the canvas is sized to the content by fitScale, not to the viewport.
    if (m_proxy) {
        fitScale();
        return;
    }
    // The canvas covers at least the viewport: with an 800x600 viewport and content to (194,184)
    // it becomes 800x600; content reaching (999,399) makes it 1000x600 and scrolls.
    const QRect all = ContentRect() | QRect(QPoint(0, 0), viewport()->size());
    const QSize want(all.right() + 1, all.bottom() + 1);
    if (m_canvas->size() != want) m_canvas->resize(want);
}

void TIOItemViewer::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    growCanvas();
}

void TIOItemViewer::SetFitToWindow(bool on) {
    m_fit = on;
    applyFit();
}

void TIOItemViewer::applyFit() {
    // Fitted only when the switch is on and the board is monitoring.
    const bool want = m_fit && m_active && !Destroying;
    if (want && !m_proxy) {
        if (!m_fitView) {
            m_fitScene = new QGraphicsScene(this);
            m_fitView = new QGraphicsView(m_fitScene, viewport());
            m_fitView->setObjectName(QStringLiteral("io_fit_view"));
            m_fitView->setFrameShape(QFrame::NoFrame);
            m_fitView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_fitView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Under the tool bar as the board always is; what the aspect leaves over goes to the
            // sides or below.
            m_fitView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            m_fitView->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                      QPainter::SmoothPixmapTransform);
            // Only what changed is drawn again: a pointer's move repaints that gauge's rectangle.
            m_fitView->setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
            m_fitView->setOptimizationFlag(QGraphicsView::DontSavePainterState);
            // The canvas paints its own background; the view fills the margins beside it.
            m_fitView->setContextMenuPolicy(Qt::NoContextMenu);
        }
        // The canvas leaves the scroll area (no scroll bars while fitted) for the scene.
        QWidget* canvas = takeWidget();
        // Sized to the content before embedding; the 1x1 floor covers a board with no panels.
        canvas->resize(ContentRect().size().expandedTo(QSize(1, 1)));
        m_proxy = m_fitScene->addWidget(canvas);
        m_fitView->setGeometry(viewport()->rect());
        m_fitView->show();
        fitScale();
    } else if (!want && m_proxy) {
        // Releasing the canvas before the delete keeps it alive to go back into the scroll area.
        m_proxy->setWidget(nullptr);
        delete m_proxy;
        m_proxy = nullptr;
        m_fitView->hide();
        setWidget(m_canvas);
        growCanvas();
    }
}

void TIOItemViewer::fitScale() {
    if (!m_proxy) return;
    const QRect content = ContentRect();
    const QSize size = content.size().expandedTo(QSize(1, 1));
    if (m_canvas->size() != size) m_canvas->resize(size);
    m_fitView->setGeometry(viewport()->rect());
    const QSize room = viewport()->size();
    // One factor for both axes keeps the aspect: 400x300 content in an 800x900 room gives min(2,
    // 3) = 2; an empty board or room uses 1.
    m_scale = content.isEmpty() || room.isEmpty() ? 1.0
                                                  : std::min(double(room.width()) / size.width(),
                                                             double(room.height()) / size.height());
    QPalette pal = m_fitView->palette();
    // The margins beside the scaled canvas are filled with the canvas's background colour.
    pal.setColor(QPalette::Base, m_canvas->palette().color(QPalette::Window));
    m_fitView->setPalette(pal);
    m_fitView->setBackgroundBrush(m_canvas->palette().color(QPalette::Window));
    // The scene is exactly the canvas, so the alignment set in applyFit places the whole board.
    m_fitScene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(size)));
    m_fitView->setTransform(QTransform::fromScale(m_scale, m_scale));
}

bool TIOItemViewer::eventFilter(QObject* o, QEvent* e) {
    if (o == m_canvas) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* de = static_cast<QDropEvent*>(e);
            // Only drags carrying a kind are accepted; others go on to the scroll area's handling.
            if (de->mimeData()->hasFormat(QLatin1String(kKindMimeType))) {
                de->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* de = static_cast<QDropEvent*>(e);
            bool ok = false;
            // The payload is ASCII decimal; text that is no number leaves ok false and adds
            // nothing.
            const int kind =
                de->mimeData()->data(QLatin1String(kKindMimeType)).trimmed().toInt(&ok);
            if (ok && DropKind(kind, de->position().toPoint())) de->acceptProposedAction();
            // The drop is consumed either way, but accepted only when a panel was added; the
            // position is in canvas coordinates because the filter sits on the canvas.
            return true;
        }
        default:
            break;
        }
    }
    return QScrollArea::eventFilter(o, e);
}

} // namespace kamet::board
