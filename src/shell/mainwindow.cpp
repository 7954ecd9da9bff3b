// Behaviour of the main window: creation, start-up tick, connect/disconnect, SetReady,
// Start/Stop, test mode, tabs, profile switch, fonts and themes, shut-down.

#include "shell/mainwindow.h"
#include "shell/icons.h"
#include "shell/mainwindow_parts.h"

#include "link/ecuport.h"
#include "link/engine.h"
#include "model/ecu.h"
#include "protocol/session.h"
#include "protocol/streamstart.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFontDialog>
#include <QMessageBox>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

QPointer<Tf_Kamet> f_Kamet;

namespace {
MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}

// Runs f and swallows whatever it throws: the steps that must never stop the caller.
template <class F> void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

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
    f_Kamet = this;
    setObjectName(QStringLiteral("f_Kamet"));
    setWindowTitle(QStringLiteral("Kamet monitor"));
    // Room for the default 800x600 board scheme with the tabs, bars and status bar around it.
    resize(1000, 740);
    setMinimumSize(640, 460);
    m_font = QFont(QStringLiteral("MS Sans Serif"), 8);

    m_engine = std::make_unique<KametEngine>(m_options.clock);
    m_session = &m_engine->session();
    m_port = &m_engine->port();

    createActions();
    createMenus();
    createTabs();
    m_parts = std::make_unique<ShellParts>(*this);
    m_parts->build();
    wireActions();
    ApplyActionIcons(*this);

    Shown = false;
    ProfileChangePending = false;
    m_parts->setLedVisible(false);
    pc_main->setCurrentIndex(0);
    SchemeBeforeTest.clear();
    actManagement->setChecked(true);

    m_parts->wireSession(*m_session);
    wireEngine();

    m_port->onOpenFailure = [this](const QString& caption, const QString& text) {
        ShowKametMessage({this, int(QMessageBox::Warning), caption, text});
    };

    // Folders, settings files, font
    m_parts->createFolders(m_options.programDir);
    m_parts->initExchangeReport(ProgramDir + QStringLiteral("bugreport"));
    m_parts->readFont(m_font, m_fontCharset);
    setFont(m_font);

    if (!m_look) {
        auto make = m_options.children.look;
        m_look = make ? make(*m_session, this) : MakePlaceholderLook(this);
        lookDock->setWidget(m_look->widget());
    }

    SetReady(false);
    m_parts->readSettings();

    if (!m_log) {
        auto make = m_options.children.log;
        m_log = make ? make(*m_session, this) : MakePlaceholderLog(this);
        m_log->widget()->hide();
    }
    if (!m_panel) {
        auto make = m_options.children.board;
        m_panel = make ? make(*m_session, this) : MakePlaceholderBoard(this);
        m_panel->widget()->hide();
        SyncThemeActions();
    }

    TimerStartProgramm = new QTimer(this);
    TimerStartProgramm->setObjectName(QStringLiteral("TimerStartProgramm"));
    TimerStartProgramm->setInterval(100);
    connect(TimerStartProgramm, &QTimer::timeout, this, &Tf_Kamet::startupTick);

    connect(pc_main, &QTabWidget::currentChanged, this, &Tf_Kamet::onTabChanged);
}

Tf_Kamet::~Tf_Kamet() {
    shutdownCleanup();
    if (f_Kamet == this) f_Kamet = nullptr;
}

void Tf_Kamet::wireActions() {
    connect(actExit, &QAction::triggered, this, [this] {
        m_session->proto.BusyCounter = 1000;
        m_session->proto.Shutdown = true;
        close();
    });
    connect(actFont, &QAction::triggered, this, &Tf_Kamet::fontDialog);
    connect(actAbout, &QAction::triggered, this, [this] { m_parts->showAbout(); });
    connect(actConnect, &QAction::triggered, this, &Tf_Kamet::Connect);
    connect(actDisConnect, &QAction::triggered, this, &Tf_Kamet::Disconnect);
    connect(actStart, &QAction::triggered, this, &Tf_Kamet::Start);
    connect(actStop, &QAction::triggered, this, &Tf_Kamet::Stop);
    connect(actMaxMinReset, &QAction::triggered, this, [this] {
        if (m_panel) m_panel->MaxMinReset();
    });
    connect(act_plot_view, &QAction::triggered, this, [this] {
        if (m_panel)
            act_plot_view->setChecked(m_panel->PlotView());
        else
            act_plot_view->setChecked(false);
    });
    connect(actActiveTest, &QAction::triggered, this, [this] {
        // The handler toggles the checked state itself.
        actActiveTest->setChecked(!actActiveTest->isChecked());
        toggleActiveTest();
    });
    connect(actPanelSave, &QAction::triggered, this, [this] {
        if (m_panel) m_panel->SaveSchemeFile();
    });
    connect(actManagement, &QAction::triggered, this, [this] {
        actManagement->setChecked(true);
        management();
    });
    connect(actLogSaveAs, &QAction::triggered, this, [this] {
        if (m_log) m_log->LogSaveAs();
    });
    connect(actLogSave, &QAction::triggered, this, [this] {
        if (m_log) m_log->SaveLog();
    });
    connect(actLogOpen, &QAction::triggered, this, [this] {
        if (m_log) m_log->ReadLog();
    });
    connect(actErrorListRefresh, &QAction::triggered, this, [this] {
        if (m_diagnostic) m_diagnostic->Refresh();
    });
    connect(actErrorListClear, &QAction::triggered, this, [this] {
        if (m_diagnostic) m_diagnostic->Clear();
    });
    connect(actViewStatus, &QAction::triggered, this, [this] { activateTab(tab_state); });
    connect(actViewMonitor, &QAction::triggered, this, [this] { activateTab(tab_monitor); });
    connect(actViewLog, &QAction::triggered, this, [this] { activateTab(tab_log); });
    connect(actViewErrorList, &QAction::triggered, this, [this] { activateTab(tab_get_error); });
    connect(actECUreglist, &QAction::triggered, this, &Tf_Kamet::showRegisterList);
    connect(act_bug_init, &QAction::triggered, this, &Tf_Kamet::bugInit);
    connect(actBugReport, &QAction::triggered, this, &Tf_Kamet::bugReportToggle);
    connect(act_ecuDef, &QAction::triggered, this, [this] { profileAction(ProfileDefault); });
    connect(act_ecuKA24, &QAction::triggered, this, [this] { profileAction(ProfileKA24E); });
    connect(act_ecuAT, &QAction::triggered, this, [this] { profileAction(ProfileAT); });
    for (int i = 0; i < 8; ++i)
        connect(actColor[i], &QAction::triggered, this, [this, i] { SelectTheme(i); });
    connect(actColorPanel, &QAction::triggered, this, &Tf_Kamet::colourOptions);
    for (QAction* a : reg)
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
    // A lost device and a refused adapter both end the link the way Disconnect would.
    connect(e, &KametEngine::linkLost, this, [this] { OnDisconnected(); });
}

// ---------------------------------------------------------------------------------------------
// Show and the start-up tick

void Tf_Kamet::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (Shown) return;
    Shown = true;
    guarded([this] {
        ApplyFont(m_font);
        m_parts->loadDockLayout();
    });
    TimerStartProgramm->start();
}

void Tf_Kamet::startupTick() {
    TimerStartProgramm->stop();
    ProtocolState& proto = m_session->proto;
    if (ProfileChangePending) {
        guarded([this] { ApplyProfile(m_parts->typeEditorText()); });
        return;
    }
    if (proto.StartupDone) {
        guarded([this] { m_port->Open(RowText(kRowPort)); });
        return;
    }
    guarded([this] {
        lookDock->show();
        if (m_panel) dockChild(paIA, m_panel->widget());
        if (m_log) dockChild(pa_log, m_log->widget());
        ProfileChangePending = true;
        ApplyProfile(RowText(kRowType));
    });
    proto.StartupDone = true;
    // Said once, at start, while the user can still do something about it.
    if (const QString warning = m_parts->settingsWarning(); !warning.isEmpty())
        AddStatusLine(QString(QChar(8)) + warning);
    TimerStartProgramm->setInterval(500);
    if (RowText(kRowAutoStart) == QLatin1String("True") && !proto.Shutdown)
        TimerStartProgramm->start();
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
    return m_port && m_port->IsOpen();
}

void Tf_Kamet::Connect() {
    postPendingEdit();
    const QString port = RowText(kRowPort);
    AddStatusLine(QStringLiteral("\tОткрываю порт ") + port);
    m_port->Open(port);
}

void Tf_Kamet::Disconnect() {
    if (m_session->proto.Shutdown) return;
    AddStatusLine(QString(QChar(2)));
    OnDisconnected();
}

void Tf_Kamet::OnDisconnected() {
    if (m_session->proto.Shutdown) return;
    closeWait();
    if (actActiveTest->isChecked()) guarded([this] { toggleActiveTest(); });
    StopAll();
    m_port->SetActive(false);
    actStart->setEnabled(false);
    actViewErrorList->setEnabled(false);
    actStop->setEnabled(false);
    setStreamRowsReadOnly(false);
    actLogOpen->setEnabled(true);
    // A link lost or closed while streaming ends the run as СТОП would: the profile can be
    // chosen and the browser opened again, not only after the next Start and Stop.
    for (QAction* a : {act_ecuDef, act_ecuKA24, act_ecuAT})
        a->setEnabled(true);
    actManagement->setEnabled(true);
    m_session->ecu.ResetAll();
    m_session->proto.StreamCapacity = 0;
}

void Tf_Kamet::SetReady(bool ready) {
    if (m_session->proto.Shutdown) return;
    actViewErrorList->setEnabled(ready);
    actStart->setEnabled(ready);
    actStop->setEnabled(false);
    actActiveTest->setEnabled(ready && m_session->ecu.Profile != ProfileAT);
    setLogActions(m_log && m_log->RowCount() > 0);
    const bool open = portIsOpen();
    actConnect->setEnabled(!open);
    actDisConnect->setEnabled(open);
    actECUreglist->setEnabled(ready);
    if (!ready) {
        m_parts->setPortPanel(QString());
        if (pc_main->currentWidget() == tab_get_error) activateTab(tab_state);
    }
    setErrorListActions(ready);
}

void Tf_Kamet::PortOpened(const QString& name) {
    m_parts->setRowReadOnly(kRowPort, true);
    actConnect->setEnabled(false);
    actDisConnect->setEnabled(true);
    m_parts->setPortPanel(name);
}

void Tf_Kamet::PortClosed() {
    actConnect->setEnabled(true);
    actDisConnect->setEnabled(false);
    m_parts->setPortPanel(QString());
    m_parts->setRowReadOnly(kRowPort, false);
}

void Tf_Kamet::ApplySupport() {
    TECU& ecu = m_session->ecu;
    for (QAction* a : reg) {
        const int kind = a->data().toInt();
        if (kind > 0 && kind < KindCount && !ecu.Item(TTypeIOPanel(kind))->Supported)
            a->setVisible(false);
    }
    if (m_look) {
        guarded([this] {
            m_look->RebuildInstruments(true);
            m_look->RebuildLogFields(true);
        });
    }
    if (m_panel) guarded([this] { m_panel->RefreshAfterConnect(); });
}

// ---------------------------------------------------------------------------------------------
// Start / Stop

void Tf_Kamet::Start() {
    // While another exchange holds the link (a stop waiting for its acknowledgement, an
    // identification, a fault-code read, a test command) a start would interleave with it: the
    // waiting exchange then restores its own state over the stream and the window would show a
    // run the ECU is not making.
    if (!actStart->isEnabled() || m_engine->exchangeBusy()) return;
    postPendingEdit();
    if (!BuildFrameLayout(*m_session)) return;
    actViewErrorList->setEnabled(false);
    actStart->setEnabled(false);
    for (QAction* a : {act_ecuDef, act_ecuKA24, act_ecuAT})
        a->setEnabled(false);
    setLogActions(false);
    actManagement->setEnabled(false);
    actLogOpen->setEnabled(false);
    actStop->setEnabled(true);
    setStreamRowsReadOnly(true);
    if (pc_main->currentWidget() != tab_monitor && pc_main->currentWidget() != tab_log)
        activateTab(tab_monitor);
    setErrorListActions(false);
    if (m_log) m_log->StartLogClock();
    const unsigned stopsBefore = m_stopAllRuns;
    if (!(m_atest && m_atest->AutoRunning())) StartStream(*m_session, *m_port, true);
    if (m_session->proto.Shutdown) return;
    if (m_stopAllRuns != stopsBefore) {
        // СТОП (or a disconnect) was handled while the registers were being requested, and the
        // window already shows the stopped state. The start went on regardless and may have
        // set the ECU streaming: stop it again, and leave the board in design mode.
        if (m_session->ecu.State == sst_Streaming) StopAll();
        return;
    }
    if (m_panel) m_panel->StartDisplay();
}

void Tf_Kamet::Stop() {
    ProtocolState& proto = m_session->proto;
    if (proto.Shutdown) return;
    BusyScope busy(proto);
    StopAll();
    actStart->setEnabled(true);
    actViewErrorList->setEnabled(true);
    actManagement->setEnabled(true);
    actStop->setEnabled(false);
    setLogActions(m_log && m_log->RowCount() > 0);
    for (QAction* a : {act_ecuDef, act_ecuKA24, act_ecuAT})
        a->setEnabled(true);
    setStreamRowsReadOnly(false);
    actLogOpen->setEnabled(true);
    setErrorListActions(true);
    proto.TestInFlight = false;
    if (m_log) m_log->FinishLog();
}

void Tf_Kamet::StopAll() {
    ++m_stopAllRuns;
    BusyScope busy(m_session->proto);
    m_session->ecu.State = sst_Idle;
    m_port->StopStream();
    if (m_panel) m_panel->StopDisplay();
    if (m_atest) guarded([this] { m_atest->ResetAllTests(); });
    if (m_log) m_log->SaveLog();
    // Frames that arrived damaged were left out rather than shown wrong; say how many, so a bad
    // line or connector does not go unnoticed.
    if (const uint64_t discarded = m_session->frames.DiscardedFrames; discarded > 0)
        AddStatusLine(QString(QChar(12)) +
                      QStringLiteral("Отброшено искаженных кадров: %1").arg(discarded));
    m_session->frames.ResetFrameLayout();
}

void Tf_Kamet::SetTestLed(bool lit) {
    m_parts->setLedActive(lit);
}

void Tf_Kamet::setLogActions(bool enabled) {
    actLogSaveAs->setEnabled(enabled);
    if (m_log) m_log->SetFileActionsEnabled(enabled);
}

void Tf_Kamet::setErrorListActions(bool enabled) {
    actErrorListRefresh->setEnabled(enabled);
    actErrorListClear->setEnabled(enabled);
    if (m_diagnostic) m_diagnostic->SetActionsEnabled(enabled);
}

void Tf_Kamet::setStreamRowsReadOnly(bool readOnly) {
    m_streamRowsReadOnly = readOnly;
    for (const QString& row : streamRows())
        m_parts->setRowReadOnly(row, readOnly);
}

void Tf_Kamet::showRegisterList() {
    ShowRegisterList(*m_session, RowText(kRowPort));
}

// ---------------------------------------------------------------------------------------------
// Test mode and management

void Tf_Kamet::toggleActiveTest() {
    BusyScope busy(m_session->proto);
    if (m_panel) m_panel->SetSuspended(true);
    const bool on = !actActiveTest->isChecked();
    actActiveTest->setChecked(on);
    pa_atest->setVisible(on);
    StopAll();
    if (m_panel) m_panel->RemoveAllPanels();
    m_parts->setLedVisible(on);
    if (on) {
        SchemeBeforeTest = m_look ? m_look->CurrentScheme() : QString();
        if (m_atest) {
            m_atest->ShowFirstPage();
        } else {
            Stop();
            auto make = m_options.children.activeTest;
            m_atest = make ? make(*m_session, this) : MakePlaceholderActiveTest(this);
            m_atest->SetInitialFont(m_font, m_fontCharset);
            dockChild(pa_atest, m_atest->widget());
            // The panel is 244 pixels wide by design; with this system's fonts the window's
            // page buttons may need more, and a cut-off button is worse than a wider panel.
            pa_atest->setFixedWidth(
                std::max(kActiveTestPanelWidth, pa_atest->minimumSizeHint().width()));
        }
    } else {
        if (m_atest) m_atest->StopActiveTest();
        if (!SchemeBeforeTest.isEmpty() && m_look) m_look->SelectScheme(SchemeBeforeTest);
        SchemeBeforeTest.clear();
    }
}

void Tf_Kamet::management() {
    if (m_look) {
        if (pc_main->currentWidget() == tab_monitor)
            m_look->ShowPage(QStringLiteral("Дизайнер"));
        else if (pc_main->currentWidget() == tab_log)
            m_look->ShowPage(QStringLiteral("Протокол"));
    }
    lookDock->show();
    lookDock->raise();
}

// ---------------------------------------------------------------------------------------------
// Tabs

void Tf_Kamet::activateTab(QWidget* tab) {
    if (pc_main->currentWidget() != tab) pc_main->setCurrentWidget(tab);
}

void Tf_Kamet::onTabChanged(int index) {
    QWidget* tab = pc_main->widget(index);
    if (tab == tab_state) {
        if (m_log) m_log->DetachGrid();
        if (m_panel) m_panel->SetBoardVisible(false);
        return;
    }
    if (!Shown) return;
    if (tab == tab_monitor) {
        if (m_log) m_log->DetachGrid();
        if (m_panel) m_panel->SetBoardVisible(true);
        if (m_look) m_look->ShowPage(QStringLiteral("Дизайнер"));
    } else if (tab == tab_log) {
        if (m_log) {
            if (!m_log->GridAttached()) m_log->AttachGrid();
            if (!IsLogEnabled()) m_log->SetInfoLine(QStringLiteral("Протокол отключен"));
        }
        if (m_panel) m_panel->SetBoardVisible(false);
        if (m_look) m_look->ShowPage(QStringLiteral("Протокол"));
    } else if (tab == tab_get_error) {
        if (m_log) m_log->DetachGrid();
        if (m_panel) m_panel->SetBoardVisible(false);
        if (!m_diagnostic) {
            auto make = m_options.children.diagnostic;
            m_diagnostic = make ? make(*m_session, this) : MakePlaceholderDiagnostic(this);
            m_diagnostic->HidePageMap();
            m_diagnostic->SetGridFont(m_font, m_fontCharset);
            m_diagnostic->SetActionsEnabled(actErrorListRefresh->isEnabled());
            dockChild(pa_get_error, m_diagnostic->widget());
        }
        if (actErrorListRefresh->isEnabled()) m_diagnostic->Refresh();
    }
}

bool Tf_Kamet::IsLogEnabled() const {
    return m_log && m_look && m_look->LogFieldNodeCount() > 0 &&
           RowText(kRowLogEnabled) == QLatin1String("True") && !m_session->proto.Shutdown;
}

// ---------------------------------------------------------------------------------------------
// Profiles

void Tf_Kamet::profileAction(int profile) {
    static const QString texts[3] = {QStringLiteral("По умолчанию"), QStringLiteral("КА24Е"),
                                     QStringLiteral("A/T ECU")};
    ProfileChangePending = true;
    SetRowText(kRowType, texts[profile]);
    ApplyProfile(RowText(kRowType));
}

void Tf_Kamet::onTypeRowEdited() {
    if (Shown && !ProfileChangePending && m_session->proto.BusyCounter == 0) {
        ProfileChangePending = true;
        TimerStartProgramm->setInterval(100);
        TimerStartProgramm->start();
    }
}

void Tf_Kamet::ApplyProfile(const QString& text) {
    if (!ProfileChangePending) return;
    if (m_session->proto.BusyCounter != 0) {
        // An exchange holds the link. The actions keep showing the profile really in force, and
        // the change is tried again shortly instead of being left pending for good (a pending
        // change would also block every later choice in the row "Тип").
        m_parts->syncProfileActions(m_session->ecu.Profile);
        if (Shown && !m_session->proto.Shutdown) {
            TimerStartProgramm->setInterval(100);
            TimerStartProgramm->start();
        }
        return;
    }
    ProfileChangePending = false;
    showWait(QStringLiteral("Ждите..."));
    guarded([&] {
        activateTab(tab_state);
        postPendingEdit();
        const bool wasOpen = portIsOpen();
        uint8_t profile = ProfileDefault;
        if (text == QStringLiteral("КА24Е"))
            profile = ProfileKA24E;
        else if (text == QLatin1String("A/T ECU"))
            profile = ProfileAT;
        m_session->ecu.SetProfile(profile);
        m_parts->syncProfileActions(profile);
        if (m_look) {
            m_look->RebuildSchemes();
            m_look->RebuildLogFields(false);
            m_look->RebuildInstruments(false);
        }
        if (m_panel) m_panel->BuildKindMenu();
        ResetAddButtons();
        bindAddButtons();
        actActiveTest->setEnabled(false);
        if (portIsOpen()) Disconnect();
        if (wasOpen) Connect();
    });
    closeWait();
}

void Tf_Kamet::ResetAddButtons() {
    const bool at = m_session->ecu.Profile == ProfileAT;
    for (int i = 0; i < 25; ++i)
        reg[i]->setVisible(i < 15 || !at);
}

void Tf_Kamet::bindAddButtons() {
    const bool at = m_session->ecu.Profile == ProfileAT;
    for (int i = 0; i < 25; ++i) {
        const TTypeIOPanel kind = at ? kAddButtons[i].at : kAddButtons[i].engine;
        QAction* a = reg[i];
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
    if (m_panel) m_panel->ApplyFont(f, m_fontCharset);
    if (m_diagnostic) m_diagnostic->SetGridFont(f, m_fontCharset);
}

void Tf_Kamet::SelectTheme(int n) {
    activateTab(tab_monitor);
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
        actColor[i]->setChecked(i == theme);
    m_colorGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
}

void Tf_Kamet::colourOptions() {
    activateTab(tab_monitor);
    if (m_parts->showColourOptions()) SyncThemeActions();
}

// ---------------------------------------------------------------------------------------------
// Exchange report

void Tf_Kamet::bugInit() {
    if (!m_parts->bugReportHolderExists()) m_parts->createBugReportHolder();
    // Switched on once per run: the menu item gives way to the report action itself.
    actBugReport->setVisible(true);
    actECUreglist->setVisible(true);
    act_bug_init->setVisible(false);
}

void Tf_Kamet::bugReportToggle() {
    if (!m_parts->bugReportHolderExists() && m_parts->createBugReportHolder()) {
        actBugReport->setVisible(true);
        actECUreglist->setVisible(true);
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
    actBugReport->setChecked(m_bugRecording);
    actBugReport->setText(m_bugRecording ? QStringLiteral("Стоп") : QStringLiteral("Старт"));
}

// ---------------------------------------------------------------------------------------------
// Shut-down

void Tf_Kamet::closeEvent(QCloseEvent* event) {
    closeQuery();
    event->accept();
    m_session->proto.BusyCounter = 1000;
    m_session->proto.Shutdown = true;
}

void Tf_Kamet::closeQuery() {
    if (m_closing) return;
    m_closing = true;
    ProtocolState& proto = m_session->proto;
    proto.BusyCounter = 1000;
    m_parts->uninstallHandlers();
    guarded([&] {
        TimerStartProgramm->stop();
        if (m_panel) m_panel->SetDestroying();
        m_port->StopStream();
        m_port->StopTimers();
        proto.Shutdown = true;
        m_session->ecu.State = sst_Idle;
        if (m_log) m_log->FinishLog();
        guarded([this] { m_parts->saveDockLayout(); });
        postPendingEdit();
        m_parts->writeSettings();
        lookDock->hide();
        closeWait();
    });
}

void Tf_Kamet::shutdownCleanup() {
    if (m_cleanedUp) return;
    m_cleanedUp = true;
    if (!m_closing) closeQuery();
    m_session->proto.BusyCounter = 1000;
    m_session->proto.Shutdown = true;
    if (TimerStartProgramm) TimerStartProgramm->stop();
    guarded([this] {
        m_engine->shutdown();
        m_session->seams = Seams{};
        m_parts->stopExchangeReport(true);
        m_atest.reset();
        m_diagnostic.reset();
        m_log.reset();
        m_panel.reset();
        m_look.reset();
    });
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
    m_parts->showWait(text);
}
void Tf_Kamet::closeWait() {
    m_parts->closeWait();
}
void Tf_Kamet::AddStatusLine(const QString& text, int plainPrefix) {
    m_parts->addStatusLine(text, plainPrefix);
}
void Tf_Kamet::ClearStatus() {
    m_parts->clearStatus();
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
