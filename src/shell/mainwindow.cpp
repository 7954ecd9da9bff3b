// Behaviour of the main window: creation, start-up tick, connect/disconnect, SetReady,
// Start/Stop, test mode, tabs, profile switch, fonts and themes, shut-down.

#include "shell/mainwindow.h"
#include "shell/icons.h"
#include "shell/mainwindow_parts.h"
#include "shell/replaybar.h"

#include "datalog/core/logreplay.h"
#include "link/replaysource.h"

#include "link/engine.h"
#include "link/link.h"
#include "model/ecu.h"
#include "protocol/streamstart.h"
#include "storage/settings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}

// The table of window states. Columns: connect, disconnect, start, stop, viewErrorList,
// faultCodes, activeTest, registerList, profiles, management, logOpen, logFiles,
// streamRowsLocked, portRowLocked.
constexpr WindowStateRow kStateTable[] = {
    // NoPort: only the link can be opened; everything that needs no ECU stays free.
    {true, false, false, false, false, false, false, false, true, true, true, true, false, false},
    // Searching: the link can be closed again, nothing else of the ECU's yet.
    {false, true, false, false, false, false, false, false, true, true, true, true, false, true},
    // Ready
    {false, true, true, false, true, true, true, true, true, true, true, true, false, true},
    // Streaming: what would change the run (profile, layout, log files) is locked until Stop;
    // test mode may still be entered, which ends the run.
    {false, true, false, true, false, false, true, true, false, false, false, false, true, true},
    // TestMode: as ready; the test window starts and stops the stream through Start and Stop.
    {false, true, true, false, true, true, true, true, true, true, true, true, false, true},
    // Exchange: nothing that sends to the ECU; the link can still be closed to end the wait.
    {false, true, false, false, true, false, false, true, false, true, true, true, false, true},
    // Replay: nothing of the ECU's; opening the port ends the replay.
    {true, false, false, false, false, false, false, false, false, true, true, true, false, false},
};

const QString kRowPort = QStringLiteral("dxi_port");
const QString kRowAutoStart = QStringLiteral("dxi_port_autostart");
const QString kRowType = QStringLiteral("dxi_ecu_type");
const QString kRowLogEnabled = QStringLiteral("dxi_log_enabled");
// The rows that must not change while the stream runs.
const QStringList& streamRows() {
    static const QStringList rows{QStringLiteral("dxi_log_dir"), QStringLiteral("dxi_log_file"),
                                  QStringLiteral("dxi_line_width"),
                                  QStringLiteral("dxi_ecu_k_summ"), kRowType};
    return rows;
}

struct AddBinding {
    TTypeIOPanel engine;
    TTypeIOPanel at; // tio_None: hidden in the A/T profile
};
// reg1 .. reg25, per profile.
constexpr AddBinding kAddButtons[25] = {
    {tio_CAS_Pos, tio_AT_RPM},
    {tio_MAF_voltage, tio_AT_SPD},
    {tio_MAF_RH_voltage, tio_AT_S1S},
    {tio_Coolant_temp, tio_AT_S2S},
    {tio_LH_O2_Sensor_Voltage, tio_AT_THS},
    {tio_RH_O2_Sensor_Voltage, tio_AT_ATS},
    {tio_Vehicle_speed, tio_AT_BAT},
    {tio_Battery_Voltage, tio_AT_GEA},
    {tio_Throttle_Pos_Sensor, tio_AT_LVR},
    {tio_Intake_Air_temp, tio_AT_THR},
    {tio_Injection_Time_LH, tio_AT_PRS},
    {tio_Injection_Time_RH, tio_AT_TCS},
    {tio_Ignition_Timing, tio_AT__0x8},
    {tio_AAC_Valve, tio_AT__0x9},
    {tio_Fuel_Temp_Sen, tio_AT__0xA},
    {tio_Exhaust_Gas_Temp, tio_None},
    {tio_AF_Alpfa_LH, tio_None},
    {tio_AF_Alpfa_RH, tio_None},
    {tio_AF_Alpfa_LH_Selflearn, tio_None},
    {tio_AF_Alpfa_RH_Selflearn, tio_None},
    {tio_0x13, tio_None},
    {tio_0x1E, tio_None},
    {tio_0x21, tio_None},
    {tio_calc_FuelHour, tio_None},
    {tio_calc_Fuel100, tio_None},
};

} // namespace

const WindowStateRow& windowStateRow(WindowState state) {
    return kStateTable[int(state)];
}

bool replayAllowed(WindowState state) {
    return state == WindowState::NoPort || state == WindowState::Searching ||
           state == WindowState::Ready || state == WindowState::Replay;
}

// The window's own nested waits: the state is "exchange" for the scope's lifetime.
class Tf_Kamet::ExchangeScope {
  public:
    explicit ExchangeScope(Tf_Kamet& w) : m_w(w) {
        ++m_w.m_exchangeDepth;
        m_w.applyWindowState();
    }
    ~ExchangeScope() {
        --m_w.m_exchangeDepth;
        m_w.applyWindowState();
    }
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

  private:
    Tf_Kamet& m_w;
};

template <class F> void Tf_Kamet::callChild(F&& f) {
    m_engine->callConsumer(std::forward<F>(f));
}

void SetMessageHandler(MessageHandler handler) {
    messageHandler() = std::move(handler);
}

void ShowKametMessage(const MessageRequest& request) {
    if (messageHandler()) {
        messageHandler()(request);
        return;
    }
    QMessageBox box(QMessageBox::Icon(request.icon), request.caption, request.text, QMessageBox::Ok,
                    request.parent);
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// Creation

Tf_Kamet::Tf_Kamet(Options options, QWidget* parent)
    : QMainWindow(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("f_Kamet"));
    setWindowTitle(QStringLiteral("Kamet monitor"));
    // Room for the default 800x600 board scheme with the tabs, bars and status bar around it.
    // Every window of the program, dialogs included, carries the program's icon.
    if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(ProgramIcon());
    setWindowIcon(ProgramIcon());
    // The first size shows the default board whole beside the browser (the board needs about
    // 800 pixels across) on a 1280 x 800 screen and up; smaller screens keep 1000 x 740.
    QSize first(1200, 740);
    if (const QScreen* sc = QGuiApplication::primaryScreen())
        first = first.boundedTo(sc->availableGeometry().size() - QSize(16, 40))
                    .expandedTo(QSize(1000, 740));
    resize(first);
    setMinimumSize(640, 460);
    m_font = QFont(QStringLiteral("MS Sans Serif"), 8);

    m_engine = std::make_unique<KametEngine>(m_options.clock);

    createActions();
    createMenus();
    createTabs();
    m_parts = std::make_unique<ShellParts>(*this);
    m_parts->build();
    wireActions();
    ApplyActionIcons(*this);

    m_parts->setLedVisible(false);
    m_ui.pc_main->setCurrentIndex(0);
    m_act.actManagement->setChecked(true);

    m_parts->wireEngine(*m_engine);
    wireEngine();

    // Folders, settings files, font
    m_parts->createFolders(m_options.programDir);
    m_parts->initExchangeReport(m_dirs.bugReportFile());
    m_parts->readFont(m_font, m_fontCharset);
    setFont(m_font);

    if (!m_look) {
        auto make = m_options.children.look;
        m_look = make ? make(m_engine->consumerSession(), this) : MakePlaceholderLook(this);
        m_ui.lookDock->setWidget(m_look->widget());
    }

    SetReady(false);
    m_parts->readSettings();
    applyRunOptions();

    if (!m_log) {
        auto make = m_options.children.log;
        m_log = make ? make(m_engine->consumerSession(), this) : MakePlaceholderLog(this);
        m_log->widget()->hide();
    }
    if (!m_panel) {
        auto make = m_options.children.board;
        m_panel = make ? make(m_engine->consumerSession(), this) : MakePlaceholderBoard(this);
        m_panel->widget()->hide();
        SyncThemeActions();
        // A full-screen run is a dashboard: its board always fills the screen, whatever the
        // saved choice says, and the choice is left as it was.
        const bool fit = m_options.run.fullscreen || m_parts->fitBoard();
        m_act.actFitBoard->setChecked(fit);
        m_panel->SetFitToWindow(fit);
    }

    m_ui.TimerStartProgramm = new QTimer(this);
    m_ui.TimerStartProgramm->setObjectName(QStringLiteral("TimerStartProgramm"));
    m_ui.TimerStartProgramm->setInterval(100);
    connect(m_ui.TimerStartProgramm, &QTimer::timeout, this, &Tf_Kamet::startupTick);

    connect(m_ui.pc_main, &QTabWidget::currentChanged, this, &Tf_Kamet::onTabChanged);
    // Every action, the log window's included, starts from the table.
    applyWindowState();
}

Tf_Kamet::~Tf_Kamet() {
    shutdownCleanup();
}

void Tf_Kamet::wireActions() {
    connect(m_act.actExit, &QAction::triggered, this, [this] {
        // Board changes not yet in their scheme are the user's to keep or drop.
        if (m_panel && !m_engine->shuttingDown() && !m_panel->ConfirmLeaveScheme()) return;
        m_engine->shutdown();
        close();
    });
    connect(m_act.actFont, &QAction::triggered, this, &Tf_Kamet::fontDialog);
    connect(m_act.actFitBoard, &QAction::toggled, this, [this](bool on) {
        if (!m_options.run.fullscreen) m_parts->setFitBoard(on);
        if (m_panel) m_panel->SetFitToWindow(on);
    });
    connect(m_act.actAbout, &QAction::triggered, this, [this] { m_parts->showAbout(); });
    connect(m_act.actConnect, &QAction::triggered, this, &Tf_Kamet::Connect);
    connect(m_act.actDisConnect, &QAction::triggered, this, &Tf_Kamet::Disconnect);
    connect(m_act.actStart, &QAction::triggered, this, &Tf_Kamet::Start);
    connect(m_act.actStop, &QAction::triggered, this, &Tf_Kamet::Stop);
    connect(m_act.actMaxMinReset, &QAction::triggered, this, [this] {
        if (m_panel) m_panel->MaxMinReset();
    });
    connect(m_act.act_plot_view, &QAction::triggered, this,
            [this] { SetChartShown(m_panel && m_panel->PlotView()); });
    connect(m_act.actActiveTest, &QAction::triggered, this, [this] {
        // The click has flipped the check mark; the state table shows test mode as it is until
        // the toggle below changes it.
        applyWindowState();
        // Test mode puts the test pages' schemes on the board.
        if (!m_testMode && m_panel && !m_panel->ConfirmLeaveScheme()) return;
        toggleActiveTest();
    });
    connect(m_act.actPanelSave, &QAction::triggered, this, [this] {
        if (m_panel) m_panel->SaveSchemeFile();
    });
    connect(m_act.actManagement, &QAction::triggered, this, [this] {
        m_act.actManagement->setChecked(true);
        management();
    });
    connect(m_act.actLogSaveAs, &QAction::triggered, this, [this] {
        if (m_log) m_log->LogSaveAs();
    });
    connect(m_act.actLogSave, &QAction::triggered, this, [this] {
        if (m_log) m_log->SaveLog();
    });
    connect(m_act.actLogOpen, &QAction::triggered, this, [this] {
        if (m_log) m_log->ReadLog();
    });
    connect(m_act.actLogReplay, &QAction::triggered, this, &Tf_Kamet::chooseReplayLog);
    connect(m_replayBar, &ReplayBar::leaveRequested, this, &Tf_Kamet::LeaveReplay);
    connect(m_act.actErrorListRefresh, &QAction::triggered, this, [this] {
        if (m_diagnostic) m_diagnostic->Refresh();
    });
    connect(m_act.actErrorListClear, &QAction::triggered, this, [this] {
        if (m_diagnostic) m_diagnostic->Clear();
    });
    connect(m_act.actViewStatus, &QAction::triggered, this,
            [this] { activateTab(m_ui.tab_state); });
    connect(m_act.actViewMonitor, &QAction::triggered, this,
            [this] { activateTab(m_ui.tab_monitor); });
    connect(m_act.actViewLog, &QAction::triggered, this, [this] { activateTab(m_ui.tab_log); });
    connect(m_act.actViewErrorList, &QAction::triggered, this,
            [this] { activateTab(m_ui.tab_get_error); });
    connect(m_act.actECUreglist, &QAction::triggered, this, &Tf_Kamet::showRegisterList);
    connect(m_act.act_bug_init, &QAction::triggered, this, &Tf_Kamet::bugInit);
    connect(m_act.actBugReport, &QAction::triggered, this, &Tf_Kamet::bugReportToggle);
    connect(m_act.act_ecuDef, &QAction::triggered, this, [this] { profileAction(ProfileDefault); });
    connect(m_act.act_ecuKA24, &QAction::triggered, this, [this] { profileAction(ProfileKA24E); });
    connect(m_act.act_ecuAT, &QAction::triggered, this, [this] { profileAction(ProfileAT); });
    for (int i = 0; i < 8; ++i)
        connect(m_act.actColor[i], &QAction::triggered, this, [this, i] { SelectTheme(i); });
    connect(m_act.actColorPanel, &QAction::triggered, this, &Tf_Kamet::colourOptions);
    for (QAction* a : m_act.reg)
        connect(a, &QAction::triggered, this, [this, a] {
            if (m_panel && a->data().toInt() > 0) m_panel->AddPanelAtCentre(a->data().toInt());
        });
}

void Tf_Kamet::wireEngine() {
    KametEngine* e = m_engine.get();
    connect(e, &KametEngine::statusMessage, this,
            [this](const StatusMessage& m) { m_parts->addStatusLine(m.line(), m.plainPrefix); });
    connect(e, &KametEngine::statusCleared, this, [this] { m_parts->clearStatus(); });
    connect(e, &KametEngine::waitShown, this, [this](const QString& text) { showWait(text); });
    connect(e, &KametEngine::waitClosed, this, [this] { closeWait(); });
    connect(e, &KametEngine::readyChanged, this, &Tf_Kamet::SetReady);
    connect(e, &KametEngine::ecuIdentified, this, [this] { ApplySupport(); });
    connect(e, &KametEngine::linkOpened, this, &Tf_Kamet::PortOpened);
    connect(e, &KametEngine::linkClosed, this, &Tf_Kamet::PortClosed);
    connect(e, &KametEngine::openFailed, this, [this](const QString& caption, const QString& text) {
        ShowKametMessage({this, int(QMessageBox::Warning), caption, text});
    });
    // What a run streams: the board and its chart mark what they show, the data log what it
    // records; what did not fit leaves the board.
    connect(e, &KametEngine::streamContentsAsked, this, [this] {
        if (m_panel) callChild([this] { m_panel->MarkNeeds(); });
        if (m_log) callChild([this] { m_log->PrepareLog(); });
    });
    connect(e, &KametEngine::streamLayoutLimited, this, [this] {
        if (m_panel) callChild([this] { m_panel->EnforceRegisterLimit(); });
    });
    connect(e, &KametEngine::streamLimitExceeded, this, [] {
        // Without an owner window, as the refusal has always been shown.
        ShowKametMessage(
            {nullptr, int(QMessageBox::Warning), TooManyParamsCaption(), TooManyParamsText()});
    });
    // A power balance run restarts its stream with the layout of its first start.
    e->setLayoutHold([this] { return m_atest && m_atest->AutoRunning(); });
    // The run the window shows follows the ECU: a stream started by someone else (the
    // active-test runner outside a run of the window's) shows as one.
    connect(e, &KametEngine::streamStarted, this, [this] {
        m_ecuStreaming = true;
        applyWindowState();
    });
    connect(e, &KametEngine::streamStopped, this, [this] {
        m_ecuStreaming = false;
        applyWindowState();
    });
    // A lost device and a refused adapter both end the link the way Disconnect would.
    connect(e, &KametEngine::linkLost, this, [this] { OnDisconnected(); });
    connect(e, &KametEngine::replayClosed, this, &Tf_Kamet::onReplayClosed);
}

// ---------------------------------------------------------------------------------------------
// Show and the start-up tick

void Tf_Kamet::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    callChild([this] { ApplyFont(m_font); });
    m_parts->loadDockLayout();
    if (m_options.run.fullscreen) setWindowState(QWidget::windowState() | Qt::WindowFullScreen);
    m_ui.TimerStartProgramm->start();
}

void Tf_Kamet::startupTick() {
    m_ui.TimerStartProgramm->stop();
    if (m_profileChangePending) {
        ApplyProfile(m_parts->typeEditorText());
        return;
    }
    if (m_engine->startupDone()) {
        m_engine->openPort(RowText(kRowPort));
        return;
    }
    m_ui.lookDock->show();
    if (m_panel) dockChild(m_ui.paIA, m_panel->widget());
    if (m_log) dockChild(m_ui.pa_log, m_log->widget());
    m_profileChangePending = true;
    ApplyProfile(RowText(kRowType));
    // A scheme named on the command line is shown instead of the browser's, for this run.
    if (!m_options.run.scheme.isEmpty() && m_panel)
        callChild([this] { m_panel->LoadSchemeFile(m_options.run.scheme); });
    m_engine->setStartupDone();
    // Said once, at start, while the user can still do something about it.
    for (const QString& line : m_parts->settingsWarning())
        m_parts->addLastingStatusLine(line);
    m_ui.TimerStartProgramm->setInterval(500);
    // A port or a start asked for on the command line connects at once.
    const bool connectNow = RowText(kRowAutoStart) == QLatin1String("True") ||
                            !m_options.run.port.isEmpty() || m_options.run.start;
    // A replay asked for on the command line comes first; leaving it connects as the start
    // would have.
    if (!m_options.run.replay.isEmpty() && !m_engine->shuttingDown() &&
        OpenReplay(m_options.run.replay)) {
        m_portBeforeReplay = connectNow;
        return;
    }
    if (connectNow && !m_engine->shuttingDown())
        m_ui.TimerStartProgramm->start();
    else
        AddStatusLine(QString(QChar(3)) + QStringLiteral("Порт не подключен"));
}

void Tf_Kamet::dockChild(QWidget* host, QWidget* child) {
    if (!host || !child) return;
    child->setParent(host);
    host->layout()->addWidget(child);
    child->show();
}

// ---------------------------------------------------------------------------------------------
// Link

bool Tf_Kamet::portIsOpen() const {
    return m_engine && m_engine->portIsOpen();
}

void Tf_Kamet::Connect() {
    postPendingEdit();
    // Opening the port is the way back from a replay.
    if (m_engine->replaying()) m_engine->closeReplay();
    const QString port = RowText(kRowPort);
    AddStatusLine(QStringLiteral("\tОткрываю порт ") + port);
    m_engine->openPort(port);
}

void Tf_Kamet::Disconnect() {
    if (m_engine->shuttingDown()) return;
    AddStatusLine(QString(QChar(2)));
    OnDisconnected();
}

void Tf_Kamet::OnDisconnected() {
    if (m_engine->shuttingDown()) return;
    closeWait();
    // Test mode is left the way its action leaves it; a failing test window does not keep the
    // link from closing.
    if (m_testMode) callChild([this] { toggleActiveTest(); });
    // A link lost or closed while streaming ends the run as СТОП would: the profile can be
    // chosen and the browser opened again, not only after the next Start and Stop.
    StopAll();
    m_engine->closePort();
    m_engine->forgetEcu();
    applyWindowState();
}

void Tf_Kamet::SetReady(bool ready) {
    if (m_engine->shuttingDown()) return;
    m_ready = ready;
    if (!ready) {
        m_parts->setPortPanel(QString());
        if (m_ui.pc_main->currentWidget() == m_ui.tab_get_error) activateTab(m_ui.tab_state);
    }
    applyWindowState();
    // Started from the identification's own wait: the run begins once that has returned.
    if (ready && m_startWhenReady) QTimer::singleShot(0, this, &Tf_Kamet::startWhenReady);
}

void Tf_Kamet::startWhenReady() {
    if (!m_startWhenReady || m_engine->shuttingDown() || !m_ready) return;
    if (!windowStateRow(m_state).start || m_engine->exchangeBusy()) {
        // The identification still holds the link: try again in a moment.
        QTimer::singleShot(100, this, &Tf_Kamet::startWhenReady);
        return;
    }
    m_startWhenReady = false;
    activateTab(m_ui.tab_monitor);
    Start();
}

void Tf_Kamet::applyRunOptions() {
    const kamet::RunOptions& run = m_options.run;
    if (!run.port.isEmpty()) {
        m_savedPortRow = RowText(kRowPort);
        SetRowText(kRowPort, run.port);
    }
    if (!run.profileRow.isEmpty()) {
        m_savedTypeRow = RowText(kRowType);
        SetRowText(kRowType, run.profileRow);
    }
    m_startWhenReady = run.start;
}

void Tf_Kamet::restoreRunOptions() {
    // A row the user changed during the run keeps the user's choice.
    const kamet::RunOptions& run = m_options.run;
    if (!run.port.isEmpty() && RowText(kRowPort) == run.port) SetRowText(kRowPort, m_savedPortRow);
    if (!run.profileRow.isEmpty() && RowText(kRowType) == run.profileRow)
        SetRowText(kRowType, m_savedTypeRow);
}

void Tf_Kamet::PortOpened(const QString& name) {
    m_parts->setPortPanel(name);
    applyWindowState();
}

void Tf_Kamet::PortClosed() {
    m_parts->setPortPanel(QString());
    applyWindowState();
}

void Tf_Kamet::SetChildExchange(bool running) {
    if (m_childExchange == running) return;
    m_childExchange = running;
    applyWindowState();
}

void Tf_Kamet::ApplySupport() {
    const TECU& ecu = m_engine->catalogue();
    for (QAction* a : m_act.reg) {
        const int kind = a->data().toInt();
        if (kind > 0 && kind < KindCount && !ecu.Item(TTypeIOPanel(kind))->Supported)
            a->setVisible(false);
    }
    if (m_look) {
        callChild([this] {
            m_look->RebuildInstruments(true);
            m_look->RebuildLogFields(true);
        });
    }
    if (m_panel) callChild([this] { m_panel->RefreshAfterConnect(); });
}

// ---------------------------------------------------------------------------------------------
// Window state

WindowState Tf_Kamet::deriveWindowState() const {
    if (m_exchangeDepth > 0 || m_childExchange) return WindowState::Exchange;
    if (m_engine->replaying()) return WindowState::Replay;
    // The test window owns the stream in test mode; a stream of its own is no run of the window's.
    if (m_run || (m_ecuStreaming && !m_testMode)) return WindowState::Streaming;
    if (m_ready) return m_testMode ? WindowState::TestMode : WindowState::Ready;
    return portIsOpen() ? WindowState::Searching : WindowState::NoPort;
}

void Tf_Kamet::applyWindowState() {
    if (m_engine->shuttingDown() || m_applyingState) return;
    m_applyingState = true;
    m_state = deriveWindowState();
    const WindowStateRow& row = windowStateRow(m_state);
    const MainActions& a = m_act;
    a.actConnect->setEnabled(row.connect);
    a.actDisConnect->setEnabled(row.disconnect);
    a.actStart->setEnabled(row.start);
    a.actStop->setEnabled(row.stop);
    a.actViewErrorList->setEnabled(row.viewErrorList);
    // The A/T ECU has no active tests.
    a.actActiveTest->setEnabled(row.activeTest && m_engine->profile() != ProfileAT);
    a.actECUreglist->setEnabled(row.registerList);
    for (QAction* p : {a.act_ecuDef, a.act_ecuKA24, a.act_ecuAT})
        p->setEnabled(row.profiles);
    a.actManagement->setEnabled(row.management);
    a.actLogOpen->setEnabled(row.logOpen);
    // A replay takes the board and the link: not while a run, a test or an exchange has them.
    a.actLogReplay->setEnabled(replayAllowed(m_state));
    a.actActiveTest->setChecked(m_testMode);
    a.act_plot_view->setChecked(m_chartShown);
    // A full-screen run always fills the screen.
    a.actFitBoard->setEnabled(!m_options.run.fullscreen);
    a.actLogSaveAs->setEnabled(row.logFiles && m_log && m_log->RowCount() > 0);
    // The log window sets its own file actions from this and from its rows.
    if (m_log) m_log->SetFileActionsEnabled(row.logFiles);
    a.actErrorListRefresh->setEnabled(row.faultCodes);
    a.actErrorListClear->setEnabled(row.faultCodes);
    setDiagnosticActions(row.faultCodes);
    setStreamRowsReadOnly(row.streamRowsLocked);
    m_parts->setRowReadOnly(kRowPort, row.portRowLocked);
    // The rest act on files, views and the board only and are free in every state.
    for (QAction* free : {a.actExit, a.actFont, a.actAbout, a.actMaxMinReset, a.act_plot_view,
                          a.actPanelSave, a.actLogSave, a.actViewStatus, a.actViewMonitor,
                          a.actViewLog, a.act_bug_init, a.actBugReport, a.actColorPanel})
        free->setEnabled(true);
    for (QAction* c : a.actColor)
        c->setEnabled(true);
    for (QAction* r : a.reg)
        r->setEnabled(true);
    m_applyingState = false;
}

// ---------------------------------------------------------------------------------------------
// Start / Stop

void Tf_Kamet::Start() {
    // While another exchange holds the link (a stop waiting for its acknowledgement, an
    // identification, a fault-code read, a test command) a start would interleave with it: the
    // waiting exchange then restores its own state over the stream and the window would show a
    // run the ECU is not making.
    // A click served inside a receive or frame pass's event pumping starts right after it.
    if (m_engine->deferWhileInPass([this] { Start(); })) return;
    if (!windowStateRow(m_state).start || m_engine->exchangeBusy()) return;
    postPendingEdit();
    if (m_engine->buildFrameLayout() != KametEngine::Layout::Built) return;
    m_run = true;
    applyWindowState();
    if (m_ui.pc_main->currentWidget() != m_ui.tab_monitor &&
        m_ui.pc_main->currentWidget() != m_ui.tab_log)
        activateTab(m_ui.tab_monitor);
    if (m_log) m_log->StartLogClock();
    const unsigned stopsBefore = m_stopAllRuns;
    if (!(m_atest && m_atest->AutoRunning()))
        m_engine->requestStream(
            kamet::injectorCapacityFrom(RowText(QLatin1String(kamet::rows::EcuKSumm))), true);
    if (m_engine->shuttingDown()) return;
    if (m_stopAllRuns != stopsBefore) {
        // СТОП (or a disconnect) was handled while the registers were being requested, and the
        // window already shows the stopped state. The start went on regardless and may have
        // set the ECU streaming: stop it again, and leave the board in design mode.
        if (m_engine->streaming()) StopAll();
        return;
    }
    if (m_panel) m_panel->StartDisplay();
}

void Tf_Kamet::Stop() {
    if (m_engine->shuttingDown()) return;
    const auto hold = m_engine->holdFrames();
    // Until the ECU has acknowledged the stop nothing else may be sent; the state table
    // follows when the scope ends.
    ExchangeScope exchange(*this);
    StopAll();
    m_engine->forgetTestInFlight();
    if (m_log) m_log->FinishLog();
}

void Tf_Kamet::StopAll() {
    ++m_stopAllRuns;
    m_run = false;
    // Every test and the power balance end here, also one whose exchange waits further up the
    // call stack: nothing of it is sent after this stop.
    m_engine->endTests();
    const auto hold = m_engine->holdFrames();
    m_engine->stopStream();
    if (m_panel) m_panel->StopDisplay();
    if (m_atest) callChild([this] { m_atest->ResetAllTests(); });
    if (m_log) m_log->SaveLog();
    // Frames that arrived damaged were left out rather than shown wrong; say how many, so a bad
    // line or connector does not go unnoticed.
    if (const uint64_t discarded = m_engine->discardedFrames(); discarded > 0)
        AddStatusLine(QString(QChar(12)) +
                      QStringLiteral("Отброшено искаженных кадров: %1").arg(discarded));
    m_engine->resetFrameLayout();
    applyWindowState();
}

// ---------------------------------------------------------------------------------------------
// Replay of a saved log

void Tf_Kamet::chooseReplayLog() {
    if (!replayAllowed(m_state)) return;
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Воспроизвести протокол"), GetLogDir(),
                                     QStringLiteral("Файлы протокола (*.csv);;Все файлы (*)"));
    if (!path.isEmpty()) OpenReplay(path);
}

bool Tf_Kamet::OpenReplay(const QString& path) {
    if (m_engine->shuttingDown()) return false;
    const QString caption = QStringLiteral("Воспроизведение протокола");
    if (m_testMode || m_exchangeDepth > 0 || m_childExchange || m_engine->exchangeBusy()) {
        ShowKametMessage({this, int(QMessageBox::Information), caption,
                          QStringLiteral("Протокол можно воспроизвести, когда не идет обмен с "
                                         "ЭБУ и выключены активные тесты.")});
        return false;
    }
    kamet::ReplayLog log;
    QString error;
    {
        // Reading an hour's log takes a moment.
        const bool large = QFileInfo(path).size() > 4 * 1024 * 1024;
        if (large) showWait(QStringLiteral("Чтение протокола"));
        const bool read = kamet::ReadReplayLog(path, log, m_engine->profile(), &error);
        if (large) closeWait();
        if (!read) {
            ShowKametMessage({this, int(QMessageBox::Warning), caption,
                              QStringLiteral("Протокол %1 не воспроизводится:\n%2")
                                  .arg(QDir::toNativeSeparators(path), error)});
            return false;
        }
    }
    const QStringList skipped = log.skipped;
    const int shortRows = log.shortRows;
    const bool wasReplaying = m_engine->replaying();
    if (!wasReplaying) m_portBeforeReplay = portIsOpen();
    // The run and the link end the way the user would end them: the log saved, the board
    // stopped.
    if (m_run || m_ecuStreaming) Stop();
    if (portIsOpen()) Disconnect();
    if (wasReplaying) m_engine->closeReplay();
    if (!m_engine->openReplay(std::move(log), path, &error)) {
        ShowKametMessage({this, int(QMessageBox::Warning), caption, error});
        applyWindowState();
        return false;
    }
    ReplaySource* replay = m_engine->replay();
    AddStatusLine(QString(QChar(3)) + QStringLiteral("Воспроизведение протокола ") +
                  QDir::toNativeSeparators(path));
    if (!skipped.isEmpty())
        AddStatusLine(QString(QChar(12)) + QStringLiteral("Не воспроизводятся поля: ") +
                      skipped.join(QStringLiteral(", ")));
    if (shortRows > 0)
        AddStatusLine(QString(QChar(12)) +
                      QStringLiteral("Строк с недостающими значениями: %1").arg(shortRows));
    m_replayBar->setSource(replay, path);
    m_replayBar->show();
    activateTab(m_ui.tab_monitor);
    // The board binds its panels and chart channels to what the log has, as a run binds them
    // to what the ECU supports.
    if (m_panel) {
        m_panel->MarkNeeds();
        m_panel->StartDisplay();
    }
    applyWindowState();
    if (m_engine->replay() == replay) replay->play();
    return true;
}

void Tf_Kamet::LeaveReplay() {
    if (!m_engine->replaying() || m_engine->shuttingDown()) return;
    m_engine->closeReplay();
    if (m_portBeforeReplay || RowText(kRowAutoStart) == QLatin1String("True")) Connect();
}

void Tf_Kamet::onReplayClosed() {
    m_replayBar->setSource(nullptr, QString());
    m_replayBar->hide();
    if (m_panel && !m_engine->shuttingDown()) m_panel->StopDisplay();
    AddStatusLine(QString(QChar(3)) + QStringLiteral("Воспроизведение протокола закончено"));
    applyWindowState();
}

void Tf_Kamet::SetChartShown(bool shown) {
    m_chartShown = shown;
    applyWindowState();
}

void Tf_Kamet::SetTestLed(bool lit) {
    m_parts->setLedActive(lit);
}

void Tf_Kamet::setDiagnosticActions(bool enabled) {
    if (m_diagnostic) m_diagnostic->SetActionsEnabled(enabled);
}

void Tf_Kamet::setStreamRowsReadOnly(bool readOnly) {
    m_streamRowsReadOnly = readOnly;
    for (const QString& row : streamRows())
        m_parts->setRowReadOnly(row, readOnly);
}

void Tf_Kamet::showRegisterList() {
    m_engine->showRegisterList(RowText(kRowPort));
}

// ---------------------------------------------------------------------------------------------
// Test mode and management

void Tf_Kamet::toggleActiveTest() {
    const auto hold = m_engine->holdFrames();
    ExchangeScope exchange(*this);
    if (m_panel) m_panel->SetSuspended(true);
    const bool on = !m_testMode;
    m_testMode = on;
    m_ui.pa_atest->setVisible(on);
    StopAll();
    if (m_panel) m_panel->RemoveAllPanels();
    m_parts->setLedVisible(on);
    if (on) {
        m_schemeBeforeTest = m_look ? m_look->CurrentScheme() : QString();
        if (m_atest) {
            m_atest->ShowFirstPage();
        } else {
            Stop();
            auto make = m_options.children.activeTest;
            m_atest =
                make ? make(m_engine->consumerSession(), this) : MakePlaceholderActiveTest(this);
            m_atest->SetInitialFont(m_font, m_fontCharset);
            dockChild(m_ui.pa_atest, m_atest->widget());
            // The panel is 244 pixels wide by design; with this system's fonts the window's
            // page buttons may need more, and a cut-off button is worse than a wider panel.
            m_ui.pa_atest->setFixedWidth(
                std::max(kActiveTestPanelWidth, m_ui.pa_atest->minimumSizeHint().width()));
        }
    } else {
        if (m_atest) m_atest->StopActiveTest();
        if (!m_schemeBeforeTest.isEmpty() && m_look) m_look->SelectScheme(m_schemeBeforeTest);
        m_schemeBeforeTest.clear();
    }
}

void Tf_Kamet::management() {
    if (m_look) {
        if (m_ui.pc_main->currentWidget() == m_ui.tab_monitor)
            m_look->ShowPage(QStringLiteral("Дизайнер"));
        else if (m_ui.pc_main->currentWidget() == m_ui.tab_log)
            m_look->ShowPage(QStringLiteral("Протокол"));
    }
    m_ui.lookDock->show();
    m_ui.lookDock->raise();
}

// ---------------------------------------------------------------------------------------------
// Tabs

void Tf_Kamet::activateTab(QWidget* tab) {
    if (m_ui.pc_main->currentWidget() != tab) m_ui.pc_main->setCurrentWidget(tab);
}

void Tf_Kamet::onTabChanged(int index) {
    QWidget* tab = m_ui.pc_main->widget(index);
    if (tab == m_ui.tab_state) {
        if (m_log) m_log->DetachGrid();
        if (m_panel) m_panel->SetBoardVisible(false);
        return;
    }
    if (!m_shown) return;
    if (tab == m_ui.tab_monitor) {
        if (m_log) m_log->DetachGrid();
        if (m_panel) m_panel->SetBoardVisible(true);
        if (m_look) m_look->ShowPage(QStringLiteral("Дизайнер"));
    } else if (tab == m_ui.tab_log) {
        if (m_log) {
            if (!m_log->GridAttached()) m_log->AttachGrid();
            if (!IsLogEnabled()) m_log->SetInfoLine(QStringLiteral("Протокол отключен"));
        }
        if (m_panel) m_panel->SetBoardVisible(false);
        if (m_look) m_look->ShowPage(QStringLiteral("Протокол"));
    } else if (tab == m_ui.tab_get_error) {
        if (m_log) m_log->DetachGrid();
        if (m_panel) m_panel->SetBoardVisible(false);
        if (!m_diagnostic) {
            auto make = m_options.children.diagnostic;
            m_diagnostic =
                make ? make(m_engine->consumerSession(), this) : MakePlaceholderDiagnostic(this);
            m_diagnostic->HidePageMap();
            m_diagnostic->SetGridFont(m_font, m_fontCharset);
            setDiagnosticActions(windowStateRow(m_state).faultCodes);
            dockChild(m_ui.pa_get_error, m_diagnostic->widget());
        }
        if (windowStateRow(m_state).faultCodes) m_diagnostic->Refresh();
    }
}

bool Tf_Kamet::IsLogEnabled() const {
    return m_log && m_look && m_look->LogFieldNodeCount() > 0 &&
           RowText(kRowLogEnabled) == QLatin1String("True") && !m_engine->shuttingDown();
}

// ---------------------------------------------------------------------------------------------
// Profiles

void Tf_Kamet::profileAction(int profile) {
    static const QString texts[3] = {QStringLiteral("По умолчанию"), QStringLiteral("КА24Е"),
                                     QStringLiteral("A/T ECU")};
    // Another profile brings its own scheme onto the board.
    if (profile != m_engine->profile() && m_panel && !m_panel->ConfirmLeaveScheme()) {
        m_parts->syncProfileActions(m_engine->profile());
        return;
    }
    m_profileChangePending = true;
    SetRowText(kRowType, texts[profile]);
    ApplyProfile(RowText(kRowType));
}

void Tf_Kamet::onTypeRowEdited() {
    if (m_shown && !m_profileChangePending && !m_engine->framesHeld()) {
        m_profileChangePending = true;
        m_ui.TimerStartProgramm->setInterval(100);
        m_ui.TimerStartProgramm->start();
    }
}

void Tf_Kamet::ApplyProfile(const QString& text) {
    if (!m_profileChangePending) return;
    if (m_engine->framesHeld()) {
        // An exchange holds the link. The actions keep showing the profile really in force, and
        // the change is tried again shortly instead of being left pending for good (a pending
        // change would also block every later choice in the row "Тип").
        m_parts->syncProfileActions(m_engine->profile());
        if (m_shown && !m_engine->shuttingDown()) {
            m_ui.TimerStartProgramm->setInterval(100);
            m_ui.TimerStartProgramm->start();
        }
        return;
    }
    m_profileChangePending = false;
    showWait(QStringLiteral("Ждите..."));
    activateTab(m_ui.tab_state);
    postPendingEdit();
    const bool wasOpen = portIsOpen();
    uint8_t profile = ProfileDefault;
    if (text == QStringLiteral("КА24Е"))
        profile = ProfileKA24E;
    else if (text == QLatin1String("A/T ECU"))
        profile = ProfileAT;
    m_engine->setProfile(profile);
    m_parts->syncProfileActions(profile);
    if (m_look) {
        callChild([this] {
            m_look->RebuildSchemes();
            m_look->RebuildLogFields(false);
            m_look->RebuildInstruments(false);
        });
    }
    if (m_panel) callChild([this] { m_panel->BuildKindMenu(); });
    ResetAddButtons();
    bindAddButtons();
    // The active tests follow the new profile (none for the A/T ECU).
    applyWindowState();
    if (portIsOpen()) Disconnect();
    if (wasOpen) Connect();
    closeWait();
}

void Tf_Kamet::ResetAddButtons() {
    const bool at = m_engine->profile() == ProfileAT;
    for (int i = 0; i < 25; ++i)
        m_act.reg[i]->setVisible(i < 15 || !at);
}

void Tf_Kamet::bindAddButtons() {
    const bool at = m_engine->profile() == ProfileAT;
    for (int i = 0; i < 25; ++i) {
        const TTypeIOPanel kind = at ? kAddButtons[i].at : kAddButtons[i].engine;
        QAction* a = m_act.reg[i];
        a->setData(int(kind));
        if (kind == tio_None) {
            a->setText(QString());
            a->setIcon(QIcon());
            continue;
        }
        // The buttons, menus and hints all carry the long caption; what does not fit in the row
        // goes into the bar's overflow menu.
        a->setText(GetCaption(kind));
        a->setIconText(GetCaption(kind));
        a->setToolTip(GetCaption(kind));
        a->setIcon(m_parts->addButtonIcon(kind));
    }
}

// ---------------------------------------------------------------------------------------------
// Font and themes

void Tf_Kamet::fontDialog() {
    const QFont kept = font();
    QFontDialog dialog(font(), this);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    m_parts->limitFontSizes(dialog, 8, 14);
    m_parts->addApplyButton(dialog, [this, &dialog] {
        setFont(dialog.currentFont());
        ApplyFont(dialog.currentFont());
    });
    if (dialog.exec() == QDialog::Accepted) {
        const QFont chosen = dialog.selectedFont();
        setFont(chosen);
        ApplyFont(chosen);
        m_parts->storeFont(chosen, m_fontCharset);
    } else {
        setFont(kept);
        ApplyFont(kept);
    }
}

void Tf_Kamet::ApplyFont(const QFont& f) {
    m_font = f;
    m_parts->applyBarFont(f);
    if (m_log) m_log->ApplyFont(f, m_fontCharset);
    if (m_look) m_look->ApplyFont(f, m_fontCharset);
    if (m_diagnostic) m_diagnostic->SetGridFont(f, m_fontCharset);
}

void Tf_Kamet::SelectTheme(int n) {
    activateTab(m_ui.tab_monitor);
    if (m_panel) {
        m_panel->SetTheme(n);
        m_panel->ApplyTheme(n);
    }
    SyncThemeActions();
}

void Tf_Kamet::SyncThemeActions() {
    const int theme = m_panel ? m_panel->Theme() : -1;
    m_colorGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    for (int i = 0; i < 8; ++i)
        m_act.actColor[i]->setChecked(i == theme);
    m_colorGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
}

void Tf_Kamet::colourOptions() {
    activateTab(m_ui.tab_monitor);
    if (m_parts->showColourOptions()) SyncThemeActions();
}

// ---------------------------------------------------------------------------------------------
// Exchange report

void Tf_Kamet::bugInit() {
    if (!m_parts->bugReportHolderExists()) m_parts->createBugReportHolder();
    // Switched on once per run: the menu item gives way to the report action itself.
    m_act.actBugReport->setVisible(true);
    m_act.actECUreglist->setVisible(true);
    m_act.act_bug_init->setVisible(false);
}

void Tf_Kamet::bugReportToggle() {
    if (!m_parts->bugReportHolderExists() && m_parts->createBugReportHolder()) {
        m_act.actBugReport->setVisible(true);
        m_act.actECUreglist->setVisible(true);
    }
    if (m_parts->bugReportHolderExists()) {
        // The action's own checked state has already flipped with the click (and does not with
        // the shortcut of a hidden action); what counts is whether a recording runs.
        if (m_bugRecording) {
            m_bugRecording = false;
            m_parts->stopExchangeReport(false);
        } else {
            m_bugRecording = m_parts->startExchangeReport();
        }
    }
    m_act.actBugReport->setChecked(m_bugRecording);
    m_act.actBugReport->setText(m_bugRecording ? QStringLiteral("Стоп") : QStringLiteral("Старт"));
}

// ---------------------------------------------------------------------------------------------
// Shut-down

void Tf_Kamet::closeEvent(QCloseEvent* event) {
    // The window's close button asks about unsaved board changes as "Выход" does; a close by a
    // signal or the end of the session does not wait for an answer.
    if (event->spontaneous() && !m_closing && !m_engine->shuttingDown() && m_panel &&
        !m_panel->ConfirmLeaveScheme()) {
        event->ignore();
        return;
    }
    closeQuery();
    event->accept();
    m_engine->shutdown();
}

void Tf_Kamet::closeQuery() {
    if (m_closing) return;
    m_closing = true;
    // No frame is processed from here on; the stop below still goes out.
    m_engine->holdFramesForGood();
    m_parts->uninstallHandlers();
    m_ui.TimerStartProgramm->stop();
    // The child windows are other code: one that fails must not keep the settings from being
    // written.
    if (m_panel) callChild([this] { m_panel->SetDestroying(); });
    // A test or power-balance step waiting further up the call stack sends nothing more.
    m_engine->endTests();
    m_engine->stopStream();
    m_engine->shutdown();
    if (m_log) callChild([this] { m_log->FinishLog(); });
    // A full-screen run leaves the window's saved place and size as they were.
    if (!m_options.run.fullscreen) m_parts->saveDockLayout();
    postPendingEdit();
    restoreRunOptions();
    m_parts->writeSettings();
    m_ui.lookDock->hide();
    closeWait();
}

void Tf_Kamet::shutdownCleanup() {
    if (m_cleanedUp) return;
    m_cleanedUp = true;
    if (!m_closing) closeQuery();
    if (m_ui.TimerStartProgramm) m_ui.TimerStartProgramm->stop();
    m_engine->shutdown();
    m_engine->detachListeners();
    m_parts->stopExchangeReport(true);
    m_atest.reset();
    m_diagnostic.reset();
    m_log.reset();
    m_panel.reset();
    m_look.reset();
}

// ---------------------------------------------------------------------------------------------
// Rows, wait window and status log through the shell parts

QString Tf_Kamet::RowText(const QString& row) const {
    return m_parts->rowText(row);
}
void Tf_Kamet::SetRowText(const QString& row, const QString& text) {
    m_parts->setRowText(row, text);
}
void Tf_Kamet::postPendingEdit() {
    m_parts->postPendingEdit();
}
void Tf_Kamet::showWait(const QString& text) {
    // The adapter search says where it looks, how often it has tried and what to check, and
    // offers the way out.
    if (text == QStringLiteral("Поиск Kamet") && m_engine &&
        m_engine->ecuState() == sst_Searching) {
        m_parts->showSearch(PortNameForDisplay(m_engine->portName()), m_engine->searchCount());
        return;
    }
    m_parts->showWait(text);
}
void Tf_Kamet::closeWait() {
    m_parts->closeWait();
}
void Tf_Kamet::AddStatusLine(const QString& text, int plainPrefix) {
    m_parts->addStatusLine(text, plainPrefix);
}
QString Tf_Kamet::GetLogDir() {
    return m_parts->getLogDir();
}
QString Tf_Kamet::GetLogName() {
    return m_parts->getLogName();
}
bool Tf_Kamet::ViewTracking() const {
    return m_parts->tracking();
}
void Tf_Kamet::SetViewTracking(bool on) {
    m_parts->setTracking(on);
}
