#pragma once
// Tf_Kamet: the frame of the monitor. Owns the engine (session and port front end) and the child
// windows; holds every user action and keeps their enabled state in step with the link and the
// stream through one table of window states; runs start-up and shut-down.

#include "protocol/seams.h"
#include "shell/commandline.h"
#include "shell/mainwindow_children.h"
#include "storage/folders.h"

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QDockWidget;
class QTabWidget;
class QTimer;
class QShortcut;
class KametEngine;
class TickSource;

class ShellParts;
class ReplayBar;

// Message boxes of the main window and of the engine behind it go through here, so tests can
// read the text instead of blocking on a modal box.
struct MessageRequest {
    QWidget* parent = nullptr;
    int icon = 0; // QMessageBox::Icon
    QString caption;
    QString text;
};
using MessageHandler = std::function<void(const MessageRequest&)>;
// Replaces the handler for the whole program; an empty handler restores the real message box.
void SetMessageHandler(MessageHandler handler);
void ShowKametMessage(const MessageRequest& request);

struct TfKametOptions {
    // Program folder P; empty: the folder the storage layer resolves for this executable.
    QString programDir;
    // Time source of the engine; null: the system clock.
    TickSource* clock = nullptr;
    ChildWindowFactory children;
    // The wait window shared with the splash; null: the window makes its own.
    IWaitUi* wait = nullptr;
    // The command line's port, profile, scheme, start and full screen, for this run only.
    kamet::RunOptions run;
};

// What the window is doing, as far as its actions care. One table (windowStateRow) says which
// actions each state allows; applyWindowState derives the state and applies that row to every
// action and to the settings rows the stream locks.
enum class WindowState {
    NoPort,    // the link is closed
    Searching, // the link is open, the adapter and the ECU are being identified
    Ready,     // the ECU is identified and not streaming
    Streaming, // a run: from Start (its register requests included) to Stop
    TestMode,  // ready, with the active-test panel shown; the test window drives the stream
    Exchange,  // a nested wait holds the link: a stop being acknowledged, a fault-code read
    Replay,    // a saved log plays onto the board and chart; the port is closed
};

// One row of the table: enabled state by group of actions.
struct WindowStateRow {
    bool connect, disconnect, start, stop;
    bool viewErrorList; // the Диагностика tab
    bool faultCodes;    // refresh and clear, the main window's and the fault-code window's
    bool activeTest;    // and never in the A/T profile
    bool registerList;
    bool profiles;   // the three ECU profile actions
    bool management; // the browser
    bool logOpen;
    bool logFiles; // the log's save and delete actions, and then only with rows in the log
    bool streamRowsLocked;
    bool portRowLocked;
};
const WindowStateRow& windowStateRow(WindowState state);
// A saved log may be replayed: the board and the link are not held by a run, a test or an
// exchange.
bool replayAllowed(WindowState state);

// The main window's actions, by the names the rest of the program knows them.
struct MainActions {
    QAction *actExit = nullptr, *actFont = nullptr, *actAbout = nullptr, *actConnect = nullptr,
            *actDisConnect = nullptr, *actStart = nullptr, *actStop = nullptr,
            *actMaxMinReset = nullptr, *act_plot_view = nullptr, *actActiveTest = nullptr,
            *actPanelSave = nullptr, *actManagement = nullptr, *actLogSaveAs = nullptr,
            *actLogSave = nullptr, *actLogOpen = nullptr, *actErrorListRefresh = nullptr,
            *actErrorListClear = nullptr, *actViewStatus = nullptr, *actViewMonitor = nullptr,
            *actViewLog = nullptr, *actViewErrorList = nullptr, *actECUreglist = nullptr,
            *act_bug_init = nullptr, *actBugReport = nullptr, *act_ecuDef = nullptr,
            *act_ecuKA24 = nullptr, *act_ecuAT = nullptr, *actColorPanel = nullptr,
            *actFitBoard = nullptr;
    QAction* actLogReplay = nullptr; // "Воспроизвести протокол…"

    std::array<QAction*, 8> actColor{};
    std::array<QAction*, 25> reg{}; // reg1 .. reg25
};

// The tabs, the panels that host the child windows, the browser's dock and the start-up timer.
struct MainControls {
    QTabWidget* pc_main = nullptr;
    QWidget* tab_state = nullptr;
    QWidget* tab_monitor = nullptr;
    QWidget* tab_log = nullptr;
    QWidget* tab_get_error = nullptr;
    QWidget* pa_atest = nullptr;
    QWidget* paIA = nullptr;
    QWidget* pa_log = nullptr;
    QWidget* pa_get_error = nullptr;
    QDockWidget* lookDock = nullptr;
    QTimer* TimerStartProgramm = nullptr;
};

class Tf_Kamet : public QMainWindow {
    Q_OBJECT
  public:
    using Options = TfKametOptions;

    explicit Tf_Kamet(Options options = {}, QWidget* parent = nullptr);
    ~Tf_Kamet() override;

    KametEngine& engine() { return *m_engine; }

    const MainActions& actions() const { return m_act; }
    const MainControls& controls() const { return m_ui; }
    const kamet::WorkingFolders& folders() const { return m_dirs; }
    bool shown() const { return m_shown; }
    bool profileChangePending() const { return m_profileChangePending; }
    // The board scheme shown before test mode was entered; empty outside test mode.
    const QString& schemeBeforeTest() const { return m_schemeBeforeTest; }
    // pa_atest's width unless the active-test window needs more.
    static constexpr int kActiveTestPanelWidth = 244;

    WindowState windowState() const { return m_state; }
    // Test mode is on (actActiveTest checked, the test panel shown).
    bool testMode() const { return m_testMode; }
    // The board shows its chart (act_plot_view's check mark).
    void SetChartShown(bool shown);

    void AddStatusLine(const QString& text, int plainPrefix = 0);

    // What the window does with the engine's signals.
    void SetReady(bool ready);
    void ApplySupport();
    void OnDisconnected();
    void Stop();
    void PortOpened(const QString& name);
    void PortClosed();

    void Start();
    void StopAll();
    // Replays a saved log onto the board and chart: a run is stopped and the port closed first,
    // but only once the log has been read; a log that cannot be read is said and changes
    // nothing. False when it is not replayed.
    bool OpenReplay(const QString& path);
    // Back to the live state: the port is opened again when it was open before the replay (or
    // the settings connect at start).
    void LeaveReplay();
    ReplayBar* replayBar() const { return m_replayBar; }
    // A child window's nested exchange (a fault-code read or clear) begins or ends: no action may
    // start another one meanwhile.
    void SetChildExchange(bool running);
    // The status-bar LED of the active test: blinking while a test runs.
    void SetTestLed(bool lit);
    void Connect();
    void Disconnect();
    void ApplyProfile(const QString& text);
    void ResetAddButtons();
    void ApplyFont(const QFont& font);
    void SelectTheme(int n);
    void SyncThemeActions();
    bool IsLogEnabled() const;
    QString GetLogDir();
    QString GetLogName();
    bool ViewTracking() const;
    void SetViewTracking(bool on);

    // Settings rows by name (dxi_...): what other windows read as text.
    QString RowText(const QString& row) const;
    void SetRowText(const QString& row, const QString& text);

    // Child windows; null while the window does not exist.
    IBoardWindow* f_panel() const { return m_panel.get(); }
    ILogWindow* f_log() const { return m_log.get(); }
    ILookWindow* f_look() const { return m_look.get(); }
    IDiagnosticWindow* f_Diagnostic() const { return m_diagnostic.get(); }
    IActiveTestWindow* f_atest() const { return m_atest.get(); }

    // Read-only state of the rows the stream locks, for tests and the inspector.
    bool StreamRowsReadOnly() const { return m_streamRowsReadOnly; }

  protected:
    friend class ShellParts;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    class ExchangeScope;

    void createActions();
    void createMenus();
    void createTabs();
    void wireActions();
    void wireEngine();
    void dockChild(QWidget* host, QWidget* child);
    void startupTick();
    void bindAddButtons();
    WindowState deriveWindowState() const;
    void applyWindowState();
    void setStreamRowsReadOnly(bool readOnly);
    void setDiagnosticActions(bool enabled);
    void activateTab(QWidget* tab);
    void onTabChanged(int index);
    void toggleActiveTest();
    void management();
    void profileAction(int profile);
    void onTypeRowEdited();
    void fontDialog();
    void colourOptions();
    void bugInit();
    void bugReportToggle();
    void showRegisterList();
    void chooseReplayLog();
    void onReplayClosed();
    void closeQuery();
    void shutdownCleanup();
    // The command line: its rows for this run, and the settings' own values back before they
    // are written.
    void applyRunOptions();
    void restoreRunOptions();
    void startWhenReady();
    void showWait(const QString& text);
    void closeWait();
    void postPendingEdit();
    bool portIsOpen() const;
    // Calls into a child window, which is other code: a failure is counted and said once.
    template <class F> void callChild(F&& f);

    Options m_options;
    // Declared first: the child windows hold the engine's session and go before it.
    std::unique_ptr<KametEngine> m_engine;
    std::unique_ptr<ShellParts> m_parts;
    std::unique_ptr<IBoardWindow> m_panel;
    std::unique_ptr<ILogWindow> m_log;
    std::unique_ptr<ILookWindow> m_look;
    std::unique_ptr<IDiagnosticWindow> m_diagnostic;
    std::unique_ptr<IActiveTestWindow> m_atest;

    MainActions m_act;
    MainControls m_ui;
    kamet::WorkingFolders m_dirs;
    bool m_shown = false;
    bool m_profileChangePending = false;
    QString m_schemeBeforeTest;

    QActionGroup* m_colorGroup = nullptr;
    QShortcut* m_bugShortcut = nullptr;
    QFont m_font;
    int m_fontCharset = 1;
    bool m_streamRowsReadOnly = false;
    bool m_closing = false;
    bool m_cleanedUp = false;
    bool m_bugRecording = false;
    // The settings' values of the rows the command line set for this run.
    QString m_savedPortRow, m_savedTypeRow;
    // --start: the first time the ECU is ready, monitoring starts on its own.
    bool m_startWhenReady = false;
    ReplayBar* m_replayBar = nullptr;
    bool m_portBeforeReplay = false; // leaving the replay opens the port again

    // Inputs of the window state.
    WindowState m_state = WindowState::NoPort;
    bool m_ready = false;        // SetReady
    bool m_run = false;          // between Start and StopAll
    bool m_ecuStreaming = false; // the engine's streamStarted / streamStopped
    bool m_testMode = false;
    bool m_chartShown = false;
    bool m_childExchange = false; // SetChildExchange
    int m_exchangeDepth = 0;      // the window's own nested waits (ExchangeScope)
    bool m_applyingState = false;
    // Counts StopAll runs, so Start can tell that a Stop or a Disconnect came in while the
    // stream start was still waiting for the ECU's answers.
    unsigned m_stopAllRuns = 0;
};
