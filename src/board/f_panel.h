#pragma once
// The board window: the instrument board above a five-channel chart. Loads and saves scheme
// files (board layout plus chart settings), decides before each run what the board and the chart
// need streamed, switches the board between design and monitoring, feeds and paces the chart and
// the board from the frame processor, and applies the colour theme to both.

#include "board/ioitemviewer.h"
#include "protocol/feeds.h"
#include "shell/mainwindow_children.h"
#include "storage/xmlstorage.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QFrame;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class KametSession;

namespace kamet::board {

class BoardChart;

// What the board window needs from the program around it. Every member may be left empty.
struct BoardHost {
    QString systemDir;       // colors.ini and the supplied schemes
    QString userSchemeDir;   // where a board that came from no file or a supplied one is saved
    QString userSchemeAtDir; // where a board that came from a supplied A/T scheme is saved
    std::function<QString(const QString& row)> rowText;
    std::function<bool()> monitoringRunning; // the stop action is enabled
    std::function<void()> stop;              // the stop action
    std::function<bool()> restart;           // rebuilds the stream for the new scheme and starts it
    std::function<void()> showMonitorTab;
    std::function<bool()> monitorTabShown;           // the chart repaints only while its tab shows
    std::function<void(bool shown)> plotViewChanged; // mirrors act_plot_view in the main window
    std::function<bool()> tracking;                  // View\Tracking
    std::function<void(bool)> setTracking;
    std::function<bool()> activeTestOn; // the active-test window is open in test mode
    std::function<void(const QString& caption, const QString& text)> message;
    // A question with Да / Нет / Отмена: 0, 1 or 2. Empty: a question box.
    std::function<int(const QString& caption, const QString& text)> askYesNoCancel;
};

// What the board window is doing, as far as its controls care. One table (boardStateRow) says
// which controls each state allows; the check marks of the chart's actions follow the window's
// own settings (chart shown, tracking, per-line scale, pause), set in the same place.
enum class BoardState {
    Design,     // no run: the chart's channels may be chosen
    Monitoring, // a run or a replay feeds the board and the chart
};
struct BoardStateRow {
    bool chartReset;       // btn_plot_reset
    bool channelSelectors; // cb1 .. cb5
};
const BoardStateRow& boardStateRow(BoardState state);

struct TIOPlotChannel {
    TTypeIOPanel Kind = tio_None;
    TECUItem* Item = nullptr;
    int Channel = -1; // chart channel 0..4, -1 for none
};

class Tf_panel : public QWidget, public IBoardWindow {
    Q_OBJECT
  public:
    Tf_panel(KametSession& session, BoardHost host, QWidget* parent = nullptr);
    ~Tf_panel() override;

    // IBoardWindow
    QWidget* widget() override { return this; }
    void StartDisplay() override;
    void StopDisplay() override;
    void MaxMinReset() override { ActMaxMinReset(); }
    bool PlotView() override;
    void SaveSchemeFile() override;
    void LoadSchemeFile(const QString& path) override;
    // The board differs from its scheme file: a panel added, removed, moved, resized or
    // retyped, or a chart channel changed.
    bool Modified() const { return m_modified; }
    bool ConfirmLeaveScheme() override;
    void RefreshAfterConnect() override;
    void ApplyTheme(int theme) override;
    void SetBoardVisible(bool visible) override { m_boardVisible = visible; }
    void SetDestroying() override;
    void SetSuspended(bool flag) override { io_viewer->SetSuspended(flag); }
    void RemoveAllPanels() override { io_viewer->RemoveAllPanels(); }
    void AddPanelAtCentre(int kind) override;
    void BuildKindMenu() override;
    int Theme() const override { return io_viewer->Colors.Theme; }
    void SetTheme(int theme) override;
    TPnlColor* Colors() override { return &io_viewer->Colors; }
    void ApplyThemeColours() override;
    void ShowMaxMinPointersAtLimits() override { io_viewer->SetLimitsPreview(true); }
    void EndMaxMinPointersAtLimits() override { io_viewer->SetLimitsPreview(false); }
    void ChartToPowerBalanceScale() override { ResetChart(); }
    void MarkNeeds() override;
    void EnforceRegisterLimit() override;
    void SetFitToWindow(bool on) override { io_viewer->SetFitToWindow(on); }
    // The chart and board feeds; they stay registered with the frame processor while the window
    // lives.
    ChartFeed& chartFeed();
    BoardFeed& boardFeed();

    void ResetChart();
    void ActPlotReset();    // act_plot_reset
    void ActMaxMinReset();  // actMaxMinReset
    void ActPlotTracking(); // actPlotTracking: toggles
    void ActAppendPanel();  // actAppendPanel
    void SetChartShown(bool shown);
    bool ChartShown() const { return m_chartShown; }
    BoardState state() const { return m_displaying ? BoardState::Monitoring : BoardState::Design; }
    // Rebuilds the five selectors; supportedOnly after a connection.
    void RebuildSelectors(bool supportedOnly);
    void SelectChannelKind(int channel, int kind);
    int SelectedKind(int channel) const;

    // Parts, for the main window's tests and screenshots.
    TIOItemViewer* io_viewer = nullptr;
    QSplitter* Splitter = nullptr;
    QWidget* pa_plot = nullptr;
    BoardChart* plot = nullptr;
    std::array<QComboBox*, 5> cb{};
    std::array<QFrame*, 5> Shape{};
    QPushButton* btn_plot_reset = nullptr;
    QToolButton* btn_plot_pause = nullptr;
    QMenu* pmnu_panel = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction *actMaxMinReset = nullptr, *act_plot_view = nullptr, *act_plot_reset = nullptr,
            *actPlotTracking = nullptr, *actAppendPanel = nullptr;
    // Each line on its own scale (stored in the scheme); the chart stands still while the
    // stream and the log go on.
    QAction *actPlotPerChannel = nullptr, *actPlotPause = nullptr;
    XmlAppStorage xml_scheme;

    // Run state
    std::array<TIOPlotChannel, 5> Channels;
    int BoundCount = 0;
    std::array<bool, 2> AxisUsed{};
    bool AutoMaxMinReset = false;
    uint32_t MaxMinInterval = 15000;
    bool SchemeLoading = false;
    QString SchemePath() const { return m_schemePath; }
    // Where "Сохранить панель" writes the board loaded from `loaded`: the file itself, except
    // that a supplied scheme is only read and its user's copy of the same name is written.
    QString SchemeSavePath(const QString& loaded) const;

  private:
    class Feed;
    friend class Feed;
    void buildUi();
    void fitChartHeight();
    // The legend's and the read-out's name, unit and decimals of a channel's selected kind.
    void labelChannel(int channel);

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    void buildActions();
    void loadDefaultScheme();
    bool saveScheme();
    // A panel added while the stream runs gets its values: when its parameter is not in the
    // stream, the stream is restarted for the board as it is now, as a scheme load does.
    void panelAddedByUser(TIOPanel* panel);
    bool panelStreamed(const TIOPanel* panel) const;
    QString row(const char* name) const;
    // The one place the window's controls and check marks are set.
    void applyState();

    KametSession& m_s;
    BoardHost m_host;
    std::unique_ptr<Feed> m_feed;
    QString m_schemePath;
    bool m_chartShown = false;
    bool m_displaying = false; // between StartDisplay and StopDisplay
    bool m_tracking = true;    // actPlotTracking
    bool m_perChannel = true;  // actPlotPerChannel
    bool m_paused = false;     // actPlotPause
    bool m_boardVisible = false;
    bool m_loadedSinceProfile = false;
    bool m_everLoaded = false;
    int m_chartHeight = 173;
    int m_lineWidth = 1;
    bool m_fitting = false;
    bool m_modified = false;
    bool m_restartQueued = false;
    bool m_perChannelInFile = false; // the loaded scheme names its chart scale
};

} // namespace kamet::board
