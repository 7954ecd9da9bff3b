/*
 * Builds the monitoring board window: a vertical splitter with the item viewer above and a chart
 * with five channel selectors below, plus the actions and context menus that drive them. Feed
 * adapts the window to the ChartFeed and BoardFeed consumers, which read channel bindings and
 * flags from it and push points and refresh calls back. A run goes MarkNeeds, which selects the
 * ECU items to stream and binds chart channels, then StartDisplay, then StopDisplay. Scheme
 * loading and saving carry the selected channel kinds, chart height, visibility and per-channel
 * scale through the scheme file, and m_modified, raised by user edits only, drives the save
 * prompt.
 */
#include "board/f_panel.h"

#include "board/boardchart.h"
#include "protocol/consumercall.h"
#include "protocol/session.h"
#include "storage/schemefile.h"
#include "storage/settings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kamet::board {

namespace {

// A selector that shortens a caption too long for it with "…" instead of cutting it off.
class ElidingCombo : public QComboBox {
  public:
    using QComboBox::QComboBox;
    // The width that shows the text whole.
    static int widthFor(const QComboBox* box, const QString& text) {
        // What the frame and the arrow take: the whole box less its text field, at some width.
        QStyleOptionComboBox o;
        // The edit field is measured at an arbitrary 200-pixel box, and the rest is what frame and
        // arrow take; e.g. a field of 170 gives text width + 30 + 4.
        o.initFrom(box);
        o.rect = QRect(0, 0, 200, 21);
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &o,
                                                         QStyle::SC_ComboBoxEditField, box);
        return box->fontMetrics().horizontalAdvance(text) + (200 - field.width()) + 4;
    }

  protected:
    // Frame and arrow are drawn first, then the label, with the current text elided to the edit
    // field less 2 pixels, so a long caption ends in an ellipsis instead of being clipped.
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionComboBox o;
        initStyleOption(&o);
        p.drawComplexControl(QStyle::CC_ComboBox, o);
        const QRect text =
            style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, this);
        o.currentText = fontMetrics().elidedText(o.currentText, Qt::ElideRight, text.width() - 2);
        p.drawControl(QStyle::CE_ComboBoxLabel, o);
    }
};

} // namespace

// The chart and the board as the frame consumers see them, and the two feeds that pace them.
class Tf_panel::Feed final : public IChartSink, public IBoardSink {
  public:
    // Both feeds read the session's frames and report back through this object; Tf_panel owns Feed
    // through m_feed, so w outlives the feeds.
    explicit Feed(Tf_panel& w) : w(w), chart(w.m_s.frames, *this), board(w.m_s.frames, *this) {}

    // IChartSink
    bool ChartVisible() const override { return w.m_chartShown; }
    // BoundCount is set by MarkNeeds: the number of selectors bound to a plotted item.
    int BoundChannels() const override { return w.BoundCount; }
    void ChartEndUpdate() override { w.plot->flush(); }
    void ActPlotReset() override { w.ActPlotReset(); }
    void ChartRestartTraces() override { w.ResetChart(); }
    // Indexes outside 0..4 yield tio_None or null instead of reading past the five slots.
    TTypeIOPanel ChannelKind(int ch) const override {
        return ch >= 0 && ch < 5 ? w.Channels[ch].Kind : tio_None;
    }
    const TECUItem* ChannelItem(int ch) const override {
        return ch >= 0 && ch < 5 ? w.Channels[ch].Item : nullptr;
    }
    void ChannelAddPoint(int ch, double x, double y) override {
        // A slot whose Channel is negative takes no points, so data for an unbound selector is
        // dropped here.
        if (ch >= 0 && ch < 5 && w.Channels[ch].Channel >= 0)
            w.plot->addPoint(w.Channels[ch].Channel, x, y);
    }
    void ChannelDropOldest(int ch, int count) override {
        if (ch >= 0 && ch < 5 && w.Channels[ch].Channel >= 0)
            w.plot->dropOldest(w.Channels[ch].Channel, count);
    }
    bool ChartTabShown() const override {
        // False when the host supplied no monitorTabShown callback.
        return w.m_host.monitorTabShown && w.m_host.monitorTabShown();
    }
    bool PlotTracking() const override { return w.m_tracking; }

    // IBoardSink
    bool SchemeLoading() const override { return w.SchemeLoading; }
    bool BoardActive() const override { return w.io_viewer->IOActive(); }
    bool BoardSuspended() const override { return w.io_viewer->Suspended(); }
    void BoardUpdateAll() override { w.io_viewer->UpdateAll(); }
    bool AutoMaxMinReset() const override { return w.AutoMaxMinReset; }
    uint32_t MaxMinInterval() const override { return w.MaxMinInterval; }
    void ActMaxMinReset() override { w.ActMaxMinReset(); }
    void AtSwitchesChanged() override { w.io_viewer->AtSwitchesChanged(); }

    Tf_panel& w;
    ChartFeed chart;
    BoardFeed board;
};

namespace {
// Used both as the chart pane's minimum height and as the floor in fitChartHeight.
constexpr int kChartMinHeight = 60;

// Columns: chartReset, channelSelectors.
constexpr BoardStateRow kStateTable[] = {
    {false, true}, // Design
    {true, false}, // Monitoring: the channels are bound for the run
};

// Surrounding spaces are ignored; " 3 " gives 3, while "x" or an empty text gives fallback.
int toIntOr(const QString& text, int fallback) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}
} // namespace

const BoardStateRow& boardStateRow(BoardState state) {
    // Indexed by the BoardState value, so kStateTable's rows must keep the enum's order.
    return kStateTable[int(state)];
}

// buildActions runs before buildUi because buildUi hands pmnu_panel to the viewer and binds
// actPlotPause to the pause button; the viewer gets its ECU, scheme storage and colours before its
// kind menu is built.
Tf_panel::Tf_panel(KametSession& session, BoardHost host, QWidget* parent)
    : QWidget(parent), m_s(session), m_host(std::move(host)),
      m_feed(std::make_unique<Feed>(*this)) {
    setObjectName(QStringLiteral("f_panel"));
    buildActions();
    buildUi();
    io_viewer->Ecu = &m_s.ecu;
    io_viewer->IOXMLFileStorage = &xml_scheme;
    // Refusal texts go to the host's message callback, or to a warning box when the host has none.
    io_viewer->onRefusal = [this](const QString& text) {
        if (m_host.message)
            m_host.message(QCoreApplication::applicationName(), text);
        else
            QMessageBox::warning(this, QCoreApplication::applicationName(), text);
    };
    io_viewer->Colors.Open(m_host.systemDir);
    io_viewer->BuildKindMenu();
    RebuildSelectors(false);
    // Tracking starts from the host's stored setting, and on when the host gives none.
    m_tracking = m_host.tracking ? m_host.tracking() : true;
    plot->setTracking(m_tracking);
    plot->setPerChannelScale(m_perChannel);
    applyState();
    ApplyTheme(-1);
}

ChartFeed& Tf_panel::chartFeed() {
    return m_feed->chart;
}

BoardFeed& Tf_panel::boardFeed() {
    return m_feed->board;
}

Tf_panel::~Tf_panel() {
    // Same two steps as SetDestroying.
    io_viewer->SetSuspended(true);
    io_viewer->Destroying = true;
}

// Copies the state row and the four check flags into the controls; called after each change of
// those flags so menus and buttons show the current setting.
void Tf_panel::applyState() {
    if (!btn_plot_reset) return; // the controls are still being built
    const BoardStateRow& row = boardStateRow(state());
    btn_plot_reset->setEnabled(row.chartReset);
    for (QComboBox* c : cb)
        c->setEnabled(row.channelSelectors);
    act_plot_view->setChecked(m_chartShown);
    actPlotTracking->setChecked(m_tracking);
    actPlotPerChannel->setChecked(m_perChannel);
    actPlotPause->setChecked(m_paused);
}

// Empty when the host has no rowText callback, which sends callers to their fallbacks: line width
// 1 and max-min display off.
QString Tf_panel::row(const char* name) const {
    return m_host.rowText ? m_host.rowText(QString::fromLatin1(name)) : QString();
}

void Tf_panel::buildActions() {
    actMaxMinReset = new QAction(QStringLiteral("Сброс MAX-MIN"), this);
    act_plot_view = new QAction(QStringLiteral("Показать график"), this);
    act_plot_view->setCheckable(true);
    act_plot_reset = new QAction(QStringLiteral("Обновить"), this);
    actPlotTracking = new QAction(QStringLiteral("Плавная прокрутка графика"), this);
    actPlotTracking->setCheckable(true);
    actAppendPanel = new QAction(QStringLiteral("Добавить"), this);
    actPlotPerChannel = new QAction(QStringLiteral("Своя шкала у каждой линии"), this);
    actPlotPerChannel->setCheckable(true);
    actPlotPause = new QAction(QStringLiteral("Пауза графика"), this);
    actPlotPause->setCheckable(true);
    actPlotPause->setIconText(QStringLiteral("Пауза"));
    actPlotPause->setToolTip(
        QStringLiteral("Остановить график, чтобы рассмотреть его; запись протокола идёт дальше"));
    // A click flips an action's check mark before its handler runs: the handlers take the new
    // setting from the click.
    connect(actPlotPerChannel, &QAction::triggered, this, [this](bool on) {
        m_perChannel = on;
        plot->setPerChannelScale(on);
        m_modified = true;
        applyState();
    });
    // The click stores the new pause flag; the plot itself is paused through the toggled
    // connection below.
    connect(actPlotPause, &QAction::triggered, this, [this](bool on) {
        m_paused = on;
        applyState();
    });
    // toggled also fires when applyState's setChecked changes the mark, so the plot pauses or
    // resumes whenever m_paused is pushed, e.g. when StartDisplay clears it.
    connect(actPlotPause, &QAction::toggled, this, [this](bool on) { plot->setPaused(on); });
    connect(actMaxMinReset, &QAction::triggered, this, &Tf_panel::ActMaxMinReset);
    // The host is told the new visibility so it can mirror it elsewhere.
    connect(act_plot_view, &QAction::triggered, this, [this](bool shown) {
        SetChartShown(shown);
        if (m_host.plotViewChanged) m_host.plotViewChanged(m_chartShown);
    });
    connect(act_plot_reset, &QAction::triggered, this, &Tf_panel::ActPlotReset);
    // The x axis stays visible while tracking or while the viewer is not active; during a run
    // without tracking it is hidden.
    connect(actPlotTracking, &QAction::triggered, this, [this](bool on) {
        m_tracking = on;
        applyState();
        if (m_host.setTracking) m_host.setTracking(on);
        plot->setTracking(on);
        plot->setXAxisVisible(on || !io_viewer->IOActive());
    });
    connect(actAppendPanel, &QAction::triggered, this, &Tf_panel::ActAppendPanel);

    pmnu_panel = new QMenu(this);
    pmnu_panel->setObjectName(QStringLiteral("pmnu_panel"));
    pmnu_panel->addAction(actMaxMinReset);
    pmnu_panel->addSeparator();
    pmnu_panel->addAction(actAppendPanel);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(actPlotTracking);
    PopupMenu1->addAction(actPlotPerChannel);
    PopupMenu1->addAction(actPlotPause);
    PopupMenu1->addSeparator();
    // This item and btn_plot_reset ask the chart feed for a reset, whereas act_plot_reset runs
    // ActPlotReset directly.
    connect(PopupMenu1->addAction(QStringLiteral("Обновить")), &QAction::triggered, this,
            [this] { m_feed->chart.RequestReset(); });
    PopupMenu1->addSeparator();
    connect(PopupMenu1->addAction(QStringLiteral("Скрыть график")), &QAction::triggered, this,
            [this] {
                SetChartShown(false);
                if (m_host.plotViewChanged) m_host.plotViewChanged(false);
            });
}

void Tf_panel::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Splitter->setHandleWidth(4);
    layout->addWidget(Splitter);

    io_viewer = new TIOItemViewer(Splitter);
    // Failures inside panels are reported to the session rather than thrown out of the viewer.
    io_viewer->OnPanelFailure = [this](const std::exception& e) { NoteConsumerFailure(m_s, e); };
    io_viewer->SetBoardPopupMenu(pmnu_panel);
    io_viewer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(io_viewer, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmnu_panel->popup(io_viewer->mapToGlobal(p)); });
    connect(io_viewer, &TIOItemViewer::userChanged, this, [this] { m_modified = true; });
    connect(io_viewer, &TIOItemViewer::panelAddedByUser, this, &Tf_panel::panelAddedByUser);
    Splitter->addWidget(io_viewer);

    pa_plot = new QWidget(Splitter);
    pa_plot->setObjectName(QStringLiteral("pa_plot"));
    pa_plot->setAutoFillBackground(true);
    auto* h = new QHBoxLayout(pa_plot);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    plot = new BoardChart(pa_plot);
    plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(plot->mapToGlobal(p)); });
    h->addWidget(plot, 1);

    auto* opt = new QWidget(pa_plot);
    opt->setObjectName(QStringLiteral("pa_plot_opt"));
    auto* grid = new QGridLayout(opt);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    // Each of the five channels gets a colour swatch in column 0 and a selector in column 1, in
    // row k.
    for (int k = 0; k < 5; ++k) {
        Shape[k] = new QFrame(opt);
        Shape[k]->setObjectName(QStringLiteral("Shape%1").arg(k + 1));
        Shape[k]->setFixedSize(21, 5);
        Shape[k]->setAutoFillBackground(true);
        cb[k] = new ElidingCombo(opt);
        cb[k]->setObjectName(QStringLiteral("cb%1").arg(k + 1));
        cb[k]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        cb[k]->setMinimumContentsLength(8);
        // The minimum width shows the tio_None caption whole.
        cb[k]->setMinimumWidth(ElidingCombo::widthFor(cb[k], GetCaption(tio_None)));
        cb[k]->setFixedHeight(21);
        // Any change of selection, by the user or by code, clears that channel's trace and
        // relabels it, unless signals are blocked as in RebuildSelectors.
        connect(cb[k], &QComboBox::currentIndexChanged, this, [this, k] {
            plot->clearChannel(k);
            labelChannel(k);
        });
        // Only activated, which comes from the user's picks, marks the scheme modified, so
        // selections made while loading a scheme do not.
        connect(cb[k], &QComboBox::activated, this, [this] { m_modified = true; });
        grid->addWidget(Shape[k], k, 0, Qt::AlignVCenter);
        grid->addWidget(cb[k], k, 1);
    }
    btn_plot_reset = new QPushButton(QStringLiteral("Обновить"), opt);
    btn_plot_reset->setObjectName(QStringLiteral("btn_plot_reset"));
    btn_plot_reset->setFixedHeight(22);
    connect(btn_plot_reset, &QPushButton::clicked, this, [this] { m_feed->chart.RequestReset(); });
    btn_plot_pause = new QToolButton(opt);
    btn_plot_pause->setObjectName(QStringLiteral("btn_plot_pause"));
    btn_plot_pause->setDefaultAction(actPlotPause);
    btn_plot_pause->setText(QStringLiteral("Пауза"));
    btn_plot_pause->setToolButtonStyle(Qt::ToolButtonTextOnly);
    btn_plot_pause->setFixedHeight(22);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(btn_plot_reset, 1);
    buttons->addWidget(btn_plot_pause);
    // Buttons sit in row 5 under the five selectors; the stretch on row 6 keeps the block at the
    // top.
    grid->addLayout(buttons, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
    // Hints where the user points: a selector names its parameter in full, whatever fits.
    btn_plot_reset->setToolTip(QStringLiteral("Очистить график и начать его заново"));
    for (int k = 0; k < 5; ++k) {
        // The tooltip carries the full caption, which the eliding selector may have shortened.
        auto hint = [this, k] {
            cb[k]->setToolTip(QStringLiteral("Линия %1 графика: %2\nВыбор - до нажатия \"Старт\"")
                                  .arg(k + 1)
                                  .arg(cb[k]->currentText()));
        };
        connect(cb[k], &QComboBox::currentIndexChanged, this, hint);
        hint();
    }
    // As wide as "<Не определено>" needs, never narrower than the panel always was.
    opt->setFixedWidth(std::max(146, opt->sizeHint().width()));
    h->addWidget(opt);
    Splitter->addWidget(pa_plot);
    // m_fitting keeps sizes set by fitChartHeight from being taken as the user's height, and a
    // hidden chart keeps its remembered height.
    connect(Splitter, &QSplitter::splitterMoved, this, [this] {
        if (!m_fitting && m_chartShown) m_chartHeight = pa_plot->height();
    });
    // Extra height goes to the board; the chart pane keeps its size.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    pa_plot->setMinimumHeight(kChartMinHeight);
    // The chart starts hidden until SetChartShown(true).
    pa_plot->hide();
}

// ---------------------------------------------------------------------------------------------
// Theme

void Tf_panel::SetTheme(int theme) {
    // Only stores and saves the theme number; ApplyTheme loads and applies colours.
    io_viewer->Colors.Theme = theme;
    io_viewer->Colors.SaveThemeNumber();
}

void Tf_panel::ApplyTheme(int theme) {
    io_viewer->Colors.Load(theme);
    ApplyThemeColours();
}

void Tf_panel::ApplyThemeColours() {
    const TPnlColor& c = io_viewer->Colors;
    io_viewer->ApplyColors();
    QPalette sp = Splitter->palette();
    sp.setColor(QPalette::Window, QColorOf(TPnlColor::ShadeColor(c.BackGround, -20)));
    sp.setColor(QPalette::Button, QColorOf(TPnlColor::ShadeColor(c.BackGround, -20)));
    Splitter->setPalette(sp);
    Splitter->setAutoFillBackground(true);
    QPalette pp = pa_plot->palette();
    pp.setColor(QPalette::Window, QColorOf(c.cgrBackGround));
    pp.setColor(QPalette::WindowText, QColorOf(c.cgrLabel));
    pa_plot->setPalette(pp);
    BoardChart::Colours cc{QColorOf(c.cgrBackGround),
                           QColorOf(c.cgrGrid),
                           QColorOf(c.cgrScale),
                           QColorOf(c.cgrLabel),
                           {QColorOf(c.cgrLine1), QColorOf(c.cgrLine2), QColorOf(c.cgrLine3),
                            QColorOf(c.cgrLine4), QColorOf(c.cgrLine5)}};
    plot->setColours(cc);
    for (int k = 0; k < 5; ++k) {
        QPalette cp = cb[k]->palette();
        cp.setColor(QPalette::Base, QColorOf(c.cgrBackGround));
        cp.setColor(QPalette::Button, QColorOf(c.cgrBackGround));
        cp.setColor(QPalette::Text, QColorOf(c.cgrLabel));
        cp.setColor(QPalette::ButtonText, QColorOf(c.cgrLabel));
        cp.setColor(QPalette::WindowText, QColorOf(c.cgrLabel));
        cb[k]->setPalette(cp);
        QPalette mp = Shape[k]->palette();
        // Swatch k takes the colour of line k, tying each selector to its trace.
        mp.setColor(QPalette::Window, cc.lines[k]);
        Shape[k]->setPalette(mp);
    }
}

// ---------------------------------------------------------------------------------------------
// Chart

void Tf_panel::ResetChart() {
    // Traces are cleared before the feed restarts, and the axis ranges are reset last.
    plot->clearAll();
    m_feed->chart.Restart();
    plot->resetRanges();
}

void Tf_panel::ActPlotReset() {
    ResetChart();
    // Also moves the board's next refresh to 500 past the session clock's current reading.
    m_feed->board.DelayRefresh(m_s.clock.now() + 500);
}

void Tf_panel::SetChartShown(bool shown) {
    // A reset is requested only on a hidden-to-shown change, so showing an already shown chart
    // keeps its traces.
    const bool was = m_chartShown;
    m_chartShown = shown;
    applyState();
    pa_plot->setVisible(shown);
    if (shown) {
        fitChartHeight();
        if (!was) m_feed->chart.RequestReset();
    }
}

// Toggles the chart and returns the new state; unlike the action, it does not notify the host.
bool Tf_panel::PlotView() {
    SetChartShown(!m_chartShown);
    return m_chartShown;
}

void Tf_panel::fitChartHeight() {
    if (!m_chartShown) return;
    // The chart keeps its height; only a window too low for it (less than 50 pixels of board
    // left) takes it down.
    const int total = Splitter->height() - Splitter->handleWidth();
    if (total <= 0) return;
    // E.g. total 400 and a remembered 500 gives clamp(500, 60, 350) = 350, leaving the board 50;
    // total 80 gives max(60, 30) = 60, so the chart keeps its minimum of 60.
    const int ch =
        std::clamp(m_chartHeight, kChartMinHeight, std::max(kChartMinHeight, total - 50));
    m_fitting = true;
    Splitter->setSizes({total - ch, ch});
    m_fitting = false;
}

void Tf_panel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Each resize refits the chart height.
    fitChartHeight();
}

void Tf_panel::ActPlotTracking() {
    // Goes through trigger so the handler gets the flipped check and the host and plot are updated
    // as for a click.
    actPlotTracking->trigger();
}

void Tf_panel::RebuildSelectors(bool supportedOnly) {
    const uint8_t profile = m_s.ecu.Profile;
    for (int k = 0; k < 5; ++k) {
        // The blocker keeps clear and refill from clearing the trace through currentIndexChanged;
        // labelChannel is called by hand at the end instead.
        QSignalBlocker block(cb[k]);
        // The kind is taken before the clear; if the new list lacks it, e.g. an unsupported kind
        // when supportedOnly is set, the selector falls back to index 0, the tio_None entry.
        const int keep = SelectedKind(k);
        cb[k]->clear();
        cb[k]->addItem(GetCaption(tio_None), int(tio_None));
        for (TTypeIOPanel kind : ChartKinds(profile)) {
            if (supportedOnly && !m_s.ecu.IsSupported(kind)) continue;
            cb[k]->addItem(GetCaption(kind), int(kind));
        }
        const int idx = cb[k]->findData(keep);
        cb[k]->setCurrentIndex(idx < 0 ? 0 : idx);
        // The list drops down as wide as its longest caption; the box itself shortens it.
        int widest = 0;
        for (int i = 0; i < cb[k]->count(); ++i)
            widest = std::max(widest, cb[k]->fontMetrics().horizontalAdvance(cb[k]->itemText(i)));
        cb[k]->view()->setMinimumWidth(widest + 24);
        labelChannel(k);
    }
}

// An unknown kind selects tio_None; this fires currentIndexChanged but not activated, so it does
// not mark the scheme modified.
void Tf_panel::SelectChannelKind(int channel, int kind) {
    if (channel < 0 || channel >= 5) return;
    const int idx = cb[channel]->findData(kind);
    cb[channel]->setCurrentIndex(idx < 0 ? 0 : idx);
}

void Tf_panel::labelChannel(int channel) {
    const TTypeIOPanel kind = TTypeIOPanel(SelectedKind(channel));
    if (kind == tio_None) {
        plot->setChannelLabel(channel, QString(), QString(), 0);
        return;
    }
    // Decimals as the board shows the value: whole numbers, tenths, or hundredths for the A/T
    // sensor voltages.
    const TECUItem* item = m_s.ecu.Item(kind);
    // E.g. tio_AT_THS with ValueType 1 gets 2 decimals, tio_Coolant_temp with ValueType 1 gets 1,
    // and any kind with another ValueType gets 0.
    const int decimals = item->ValueType != 1                         ? 0
                         : (kind == tio_AT_THS || kind == tio_AT_ATS) ? 2
                                                                      : 1;
    plot->setChannelLabel(channel, GetCaption(kind), UnitOf(kind), decimals);
}

// Reads the kind stored as item data by RebuildSelectors; a bad channel or an empty selector gives
// tio_None.
int Tf_panel::SelectedKind(int channel) const {
    if (channel < 0 || channel >= 5 || cb[channel]->currentIndex() < 0) return tio_None;
    return cb[channel]->currentData().toInt();
}

// ---------------------------------------------------------------------------------------------
// Stream needs

void Tf_panel::MarkNeeds() {
    TECU& ecu = m_s.ecu;
    const bool engine = ecu.Profile != ProfileAT;
    auto mark = [&](TTypeIOPanel kind) {
        TECUItem* it = ecu.Item(kind);
        it->OnBoard = true;
        ecu.SetSelected(it, true);
    };
    try {
        // Guarded pointers: the events pumped below may load another scheme (a test page chosen
        // meanwhile), which deletes the panels of this one.
        std::vector<QPointer<TIOPanel>> panels;
        for (TIOPanel* p : io_viewer->Panels())
            panels.emplace_back(p);
        for (const QPointer<TIOPanel>& p : panels) {
            // A big board must not freeze the window while it is walked.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // A shutdown during the pumped events ends the whole method, skipping the chart
            // bindings below.
            if (m_s.proto.Shutdown) return;
            // A panel deleted by the pumped events has a null guard and is skipped.
            if (!p) continue;
            // HasData starts true and is cleared only when the panel's needed items are
            // unsupported.
            p->HasData = true;
            const TTypeIOPanel kind = p->IOTypePanel();
            if (engine && (kind == tio_calc_FuelHour || kind == tio_calc_Fuel100)) {
                mark(tio_CAS_Pos);
                mark(tio_Injection_Time_LH);
                if (kind == tio_calc_Fuel100) {
                    mark(tio_Vehicle_speed);
                    mark(tio_calc_FuelHour);
                }
            }
            TECUItem* item = ListedItem(ecu, kind);
            if (!item) continue;
            p->PanelSupported = item->Supported;
            auto markGroup = [&](TTypeIOPanel g) {
                TECUItem* gi = ecu.Item(g);
                if (!gi->Supported) return false;
                ecu.SetSelected(gi, true);
                gi->OnBoard = true;
                return true;
            };
            // The 0x1E panel's LED column holds bits of both registers 0x1E and 0x1F, so it has
            // data when either is supported.
            if (kind == tio_0x1E) {
                const bool a = markGroup(tio_0x1E);
                const bool b = markGroup(tio_0x1F);
                if (!a && !b) p->HasData = false;
                // "Не поддерживается" when the ECU has neither register.
                p->PanelSupported = a || b;
            } else if (kind == tio_0x13 || kind == tio_0x21 || kind == tio_AT__0x8 ||
                       kind == tio_AT__0x9 || kind == tio_AT__0xA) {
                if (!markGroup(kind)) p->HasData = false;
            } else if (item->Supported) {
                ecu.SetSelected(item, true);
                item->OnBoard = true;
            } else {
                p->HasData = false;
            }
        }
    } catch (const std::exception& e) {
        NoteConsumerFailure(m_s, e);
    }

    try {
        // Channel binding starts over on every call; a slot stays unbound unless its kind has a
        // listed, supported item.
        BoundCount = 0;
        for (int k = 0; k < 5; ++k) {
            Shape[k]->setVisible(false);
            const TTypeIOPanel kind = TTypeIOPanel(SelectedKind(k));
            if (engine && (kind == tio_calc_FuelHour || kind == tio_calc_Fuel100)) {
                ecu.SetSelected(ecu.Item(tio_CAS_Pos), true);
                ecu.SetSelected(ecu.Item(tio_Injection_Time_LH), true);
                if (kind == tio_calc_Fuel100) {
                    ecu.SetSelected(ecu.Item(tio_Vehicle_speed), true);
                    ecu.SetSelected(ecu.Item(tio_calc_FuelHour), true);
                }
            }
            Channels[k] = TIOPlotChannel{};
            TECUItem* item = ListedItem(ecu, kind);
            if (!item) continue;
            item->SetPlotted(item->Supported);
            Shape[k]->setVisible(item->Plotted);
            if (item->Plotted) {
                ++BoundCount;
                // The plot channel index equals the slot number.
                Channels[k] = TIOPlotChannel{kind, item, k};
            }
        }
        // With an active test on, the AAC valve item is streamed whatever the board and chart
        // hold.
        if (m_host.activeTestOn && m_host.activeTestOn()) {
            TECUItem* aac = ecu.Item(tio_AAC_Valve);
            if (!aac->Selected) ecu.SetSelected(aac, true);
        }
        // isVisibleTo(pa_plot) tests the swatch relative to the chart pane, so the result does not
        // depend on whether the pane itself is shown.
        for (int k = 0; k < 5; ++k)
            plot->setChannelVisible(k, Shape[k]->isVisibleTo(pa_plot));
    } catch (const std::exception& e) {
        NoteConsumerFailure(m_s, e);
    }
}

// Counts stream registers of the supported, selected items in profile order: one for a nonzero
// Register1 (or for tio_CAS_Pos even without it) and one for a nonzero Register2. Once the running
// count passes StreamCapacity, the item that passed it and every later selected item are
// deselected, since deselected items still count; e.g. capacity 3 with two items of 2 registers
// each keeps only the first.
void Tf_panel::EnforceRegisterLimit() {
    const int max = m_s.proto.StreamCapacity;
    int count = 0;
    m_s.ecu.ForEachInProfile([&](TECUItem* it) {
        if (!it->Supported || !it->Selected) return;
        if (it->Register1 != 0 || it->Kind == tio_CAS_Pos) ++count;
        if (it->Register2 != 0) ++count;
        if (count > max) it->Selected = false;
    });
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void Tf_panel::StartDisplay() {
    // The viewer stays suspended while the run is set up and becomes active at the end.
    io_viewer->SetSuspended(true);
    m_displaying = true;
    // A run starts live.
    m_paused = false;
    applyState();
    m_feed->chart.StartRun();
    m_feed->board.ResetMaxMinNow();
    plot->setXAxisVisible(m_tracking);

    // Each axis is shown only if some visible channel uses it.
    AxisUsed = {false, false};
    io_viewer->UpdateAndResetAll();
    ActPlotReset();
    for (int k = 0; k < 5; ++k) {
        const TTypeIOPanel kind = TTypeIOPanel(SelectedKind(k));
        // A channel shows only if a kind is selected and MarkNeeds bound it.
        const bool visible = kind != tio_None && Channels[k].Kind != tio_None;
        plot->setChannelVisible(k, visible);
        labelChannel(k);
        if (visible) {
            const int axis = ChartAxisOf(kind);
            plot->setChannelAxis(k, axis);
            AxisUsed[axis] = true;
        }
    }
    plot->setAxisVisible(0, AxisUsed[0]);
    plot->setAxisVisible(1, AxisUsed[1]);

    // Line width comes from the host's row, 1 if missing or not a number; the plot is told only
    // when it changes.
    const int width = toIntOr(row(rows::LineWidth), 1);
    if (width != m_lineWidth) {
        m_lineWidth = width;
        plot->setLineWidth(width);
    }
    m_feed->board.DelayRefresh(m_s.clock.now() + 500);
    // The max-min rows are read afresh at every start.
    ActMaxMinReset();
    io_viewer->SetIOActive(true);
}

void Tf_panel::StopDisplay() {
    io_viewer->SetSuspended(true);
    m_feed->board.ResetMaxMinNow();
    io_viewer->SetIOActive(false);
    plot->setXAxisVisible(true);
    m_displaying = false;
    applyState();
    // All swatches come back once the run ends, whatever was bound.
    for (QFrame* s : Shape)
        s->setVisible(true);
    // Whatever came since the last batched repaint is shown now.
    plot->flush();
}

void Tf_panel::ActMaxMinReset() {
    try {
        // Anything but kTrue, including the empty text of a host without rowText, turns the
        // max-min display and its automatic reset off.
        if (row(rows::MaxMinEnabled) != kTrue) {
            AutoMaxMinReset = false;
            io_viewer->SetIOMinMaxShow(false);
            return;
        }
        AutoMaxMinReset = true;
        // The first call shows min and max; later calls reset them.
        if (io_viewer->IOMinMaxShow())
            io_viewer->ResetAllMinMax();
        else
            io_viewer->SetIOMinMaxShow(true);
        const int secs = toIntOr(row(rows::MaxMinInterval), -1);
        // E.g. "20" gives 20000; "0", "-5" or an unreadable text gives 15000.
        MaxMinInterval = secs > 0 ? uint32_t(secs) * 1000u : 15000u;
    } catch (const std::exception& e) {
        NoteConsumerFailure(m_s, e);
        // After a failure the automatic reset and the display stay off.
        AutoMaxMinReset = false;
        io_viewer->SetIOMinMaxShow(false);
    }
}

void Tf_panel::AddPanelAtCentre(int kind) {
    io_viewer->AddPanelAtCentre(kind);
}

void Tf_panel::ActAppendPanel() {
    if (m_host.showMonitorTab) m_host.showMonitorTab();
    // The first parameter of the profile, as the first node of the parameter tree.
    const auto kinds = KindMenuKinds(m_s.ecu.Profile);
    if (!kinds.empty()) io_viewer->AddPanelAtCentre(kinds.front());
}

// ---------------------------------------------------------------------------------------------
// Scheme files

void Tf_panel::LoadSchemeFile(const QString& path) {
    // SchemeLoading keeps the board feed and panelAddedByUser quiet during the load;
    // m_loadedSinceProfile makes the next BuildKindMenu skip the default scheme.
    SchemeLoading = true;
    m_loadedSinceProfile = true;
    m_everLoaded = true;
    io_viewer->SetSuspended(true);
    io_viewer->SetIOActive(false);
    // A running monitor is stopped for the load and restarted afterwards; a failed or missing
    // restart stops it again.
    const bool wasRunning = m_host.monitoringRunning && m_host.monitoringRunning();
    if (wasRunning && m_host.stop) m_host.stop();
    ResetChart();
    io_viewer->RemoveAllPanels();
    m_schemePath = path;
    if (!xml_scheme.loadFile(path)) {
        // What could be read before the damage stays; the board shows that much.
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    io_viewer->LoadScheme();

    const SchemeChart chart = readSchemeChart(xml_scheme);
    // The selectors are rebuilt with every chart kind of the profile before the file's kinds are
    // applied, so kinds the ECU lacks stay selectable until RefreshAfterConnect.
    RebuildSelectors(false);
    for (int k = 0; k < 5; ++k)
        SelectChannelKind(k, chart.channelType[k]);
    if (chart.hasHeight && chart.height > 0) m_chartHeight = chart.height;
    // A file without the visibility entry keeps the current state.
    SetChartShown(chart.hasVisible ? chart.visible : m_chartShown);
    if (m_host.plotViewChanged) m_host.plotViewChanged(m_chartShown);
    m_perChannel = chart.perChannel;
    applyState();
    // Remembers whether the file had the per-channel entry, which saveScheme uses to decide
    // whether to write it.
    m_perChannelInFile = chart.hasPerChannel;
    plot->setPerChannelScale(chart.perChannel);
    SchemeLoading = false;
    // A freshly loaded scheme counts as unmodified.
    m_modified = false;

    // The restart follows only when monitoring was running before the load.
    if (wasRunning) {
        if (!(m_host.restart && m_host.restart()) && m_host.stop) m_host.stop();
    }
}

void Tf_panel::SaveSchemeFile() {
    saveScheme();
}

// True lets the caller go on: nothing to save, a successful save, or No. False means Cancel, a
// closed box, or a failed save; answers are 0 for yes, 1 for no and 2 for cancel.
bool Tf_panel::ConfirmLeaveScheme() {
    if (!m_modified) return true;
    const QString caption = QStringLiteral("Сохранить панель?");
    const QString text = QStringLiteral("Панель изменена. Сохранить изменения в схеме \"%1\"?")
                             .arg(m_schemePath.isEmpty() ? QStringLiteral("scheme800x600.ipa")
                                                         : QFileInfo(m_schemePath).fileName());
    int answer = 2;
    if (m_host.askYesNoCancel) {
        answer = m_host.askYesNoCancel(caption, text);
    } else {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, this);
        QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
        QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(cancel);
        box.exec();
        answer = box.clickedButton() == yes ? 0 : box.clickedButton() == no ? 1 : 2;
    }
    if (answer == 0) return saveScheme();
    if (answer == 1) {
        m_modified = false;
        return true;
    }
    return false;
}

bool Tf_panel::saveScheme() {
    io_viewer->SaveScheme();
    SchemeChart chart;
    for (int k = 0; k < 5; ++k)
        chart.channelType[k] = SelectedKind(k);
    // A shown pane gives its live height; a hidden one gives the remembered height.
    chart.height = m_chartShown ? pa_plot->height() : m_chartHeight;
    chart.hasHeight = true;
    chart.visible = m_chartShown;
    chart.hasVisible = true;
    chart.perChannel = m_perChannel;
    // The per-channel entry is written when the loaded file had it or when the setting is off; a
    // file without it and the setting on is saved without it.
    chart.hasPerChannel = m_perChannelInFile || !chart.perChannel;
    writeSchemeChart(xml_scheme, chart);
    // The target may differ from the loaded path and becomes m_schemePath only after a successful
    // save.
    const QString path = SchemeSavePath(m_schemePath);
    QDir().mkpath(QFileInfo(path).path());
    QString error;
    if (!xml_scheme.saveFile(path, &error)) {
        if (m_host.message) m_host.message(QCoreApplication::applicationName(), error);
        return false;
    }
    m_schemePath = path;
    m_modified = false;
    return true;
}

// Tells whether the stream already carries what the panel needs; items missing from the catalogue
// count as streamed, and a kind with no listed item needs no restart.
bool Tf_panel::panelStreamed(const TIOPanel* panel) const {
    TECU& ecu = m_s.ecu;
    auto streamed = [&ecu](TTypeIOPanel k) {
        const TECUItem* it = ecu.Item(k);
        return !it || it->Selected;
    };
    const TTypeIOPanel kind = panel->IOTypePanel();
    if (ecu.Profile != ProfileAT && (kind == tio_calc_FuelHour || kind == tio_calc_Fuel100))
        return streamed(tio_CAS_Pos) && streamed(tio_Injection_Time_LH) &&
               (kind == tio_calc_FuelHour || streamed(tio_Vehicle_speed));
    if (!ListedItem(ecu, kind)) return true;
    if (kind == tio_0x1E) return streamed(tio_0x1E) || streamed(tio_0x1F);
    return streamed(kind);
}

void Tf_panel::panelAddedByUser(TIOPanel* panel) {
    // m_restartQueued folds several additions before the timer fires into one restart.
    if (!panel || m_restartQueued || SchemeLoading) return;
    if (!(m_host.monitoringRunning && m_host.monitoringRunning()) || panelStreamed(panel)) return;
    // Not from inside the click that added it: the restart waits for the ECU.
    m_restartQueued = true;
    // The zero-delay timer runs after the current event is handled; shutdown and the running state
    // are checked again then since they may have changed.
    QTimer::singleShot(0, this, [this] {
        m_restartQueued = false;
        if (m_s.proto.Shutdown || !(m_host.monitoringRunning && m_host.monitoringRunning())) return;
        if (m_host.stop) m_host.stop();
        if (!(m_host.restart && m_host.restart()) && m_host.stop) m_host.stop();
    });
}

QString Tf_panel::SchemeSavePath(const QString& loaded) const {
    const QString userDir =
        m_host.userSchemeDir.isEmpty() ? m_host.systemDir : m_host.userSchemeDir;
    if (loaded.isEmpty()) return QDir(userDir).filePath(QStringLiteral("scheme800x600.ipa"));
    if (m_host.systemDir.isEmpty() || m_host.userSchemeDir.isEmpty()) return loaded;
    // Supplied schemes are the program's data: an update may replace them and the active-test
    // pages rely on theirs. The user's copy of the same name hides the supplied one in the
    // scheme browser, so the saved board is the one that comes back.
    const QString systemDir = QDir::cleanPath(QFileInfo(m_host.systemDir).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(loaded).absoluteFilePath());
    // The appended '/' keeps a sibling directory whose name merely starts with systemDir from
    // counting as inside it.
    if (!file.startsWith(systemDir + QLatin1Char('/'))) return loaded;
    const bool at = file.startsWith(systemDir + QStringLiteral("/scheme_at/"));
    const QString target =
        at && !m_host.userSchemeAtDir.isEmpty() ? m_host.userSchemeAtDir : userDir;
    return QDir(target).filePath(QFileInfo(file).fileName());
}

void Tf_panel::loadDefaultScheme() {
    // Without a scheme browser nobody picks a scheme at start-up or after a profile change;
    // the supplied default of the profile then comes up, so the board is never blank.
    const bool at = m_s.ecu.Profile == ProfileAT;
    const QString sys = m_host.systemDir;
    QString path;
    if (!at) {
        path = QDir(sys).filePath(QStringLiteral("scheme_def/scheme800x600.ipa"));
    } else {
        const QDir dir(QDir(sys).filePath(QStringLiteral("scheme_at")));
        // For A/T the first .ipa by name in scheme_at is taken; an empty folder loads nothing.
        const QStringList files = dir.entryList({QStringLiteral("*.ipa")}, QDir::Files, QDir::Name);
        if (!files.isEmpty()) path = dir.filePath(files.first());
    }
    if (!path.isEmpty() && QFileInfo::exists(path)) LoadSchemeFile(path);
}

void Tf_panel::BuildKindMenu() {
    io_viewer->BuildKindMenu();
    RebuildSelectors(false);
    // The default comes up only when no scheme was loaded since the previous call; the flag is
    // then cleared for the next profile change.
    if (!m_loadedSinceProfile) loadDefaultScheme();
    m_loadedSinceProfile = false;
}

// The selectors are rebuilt with supported kinds only and the file's channel kinds reapplied, so
// channels set to unsupported kinds drop to tio_None.
void Tf_panel::RefreshAfterConnect() {
    try {
        const SchemeChart chart = readSchemeChart(xml_scheme);
        RebuildSelectors(true);
        for (int k = 0; k < 5; ++k)
            SelectChannelKind(k, chart.channelType[k]);
    } catch (const std::exception& e) {
        NoteConsumerFailure(m_s, e);
    }
    io_viewer->HideUnsupportedKinds();
}

void Tf_panel::SetDestroying() {
    io_viewer->SetSuspended(true);
    io_viewer->Destroying = true;
}

} // namespace kamet::board
