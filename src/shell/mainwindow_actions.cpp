// Actions, menus, toolbars and tabs of the main window: the visible frame, without behaviour.

#include "shell/mainwindow.h"

#include "model/ecu.h"
#include "shell/replaybar.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds an action owned by owner and named for findChild lookups. A non-empty hint becomes both
// the status-bar tip and the tooltip; with an empty hint Qt's own tooltip, taken from the caption,
// stays. An empty shortcut leaves the action without one.
QAction* makeAction(QObject* owner, const char* name, const QString& caption,
                    const QString& hint = {}, const QKeySequence& shortcut = {}) {
    auto* a = new QAction(caption, owner);
    a->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) {
        a->setStatusTip(hint);
        a->setToolTip(hint);
    }
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    return a;
}

// A toolbar fixed inside its tab: it can be neither dragged nor floated, shows captions without
// icons, and right clicks on it open no menu.
QToolBar* makeToolBar(QWidget* tab, const QString& title, const char* name) {
    auto* bar = new QToolBar(title, tab);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    return bar;
}

// A tab page: its toolbar on top, the content below.
QWidget* makeTab(const char* name, QToolBar** bar, const QString& barTitle, const char* barName) {
    // The tab has no parent yet; it gets one when the caller adds it to pc_main. The new toolbar
    // is handed back through bar, so the caller can fill it, and it sits first in a margin-free
    // column that later content is appended to.
    auto* tab = new QWidget;
    tab->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *bar = makeToolBar(tab, barTitle, barName);
    layout->addWidget(*bar);
    return tab;
}

// A host panel for a docked child window: no margins and no spacing, except one pixel at the right
// and the bottom.
QWidget* makeHost(QWidget* parent, const char* name) {
    auto* host = new QWidget(parent);
    host->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 1, 1); // the docked window is one pixel smaller
    layout->setSpacing(0);
    return host;
}

// A bar separator opens the group of the item after it and shows only while that item does, so
// hidden items (the report actions, the add buttons an ECU lacks) leave no stray lines behind.
void addGroup(QToolBar* bar, QAction* first) {
    // The separator starts with the item's current visibility, then follows each later change. The
    // lambda's context is the separator, so the connection ends when the separator goes.
    QAction* line = bar->addSeparator();
    line->setVisible(first->isVisible());
    QObject::connect(first, &QAction::visibleChanged, line,
                     [line, first] { line->setVisible(first->isVisible()); });
    bar->addAction(first);
}

} // namespace

// Every action is parented to the window, and the last step relies on that. This must run before
// createMenus and createTabs, which only place the actions made here.
void Tf_Kamet::createActions() {
    m_act.actExit =
        makeAction(this, "actExit", QStringLiteral("Выход"),
                   QStringLiteral("Завершить работу программы"), QKeySequence(Qt::ALT | Qt::Key_X));
    m_act.actFont = makeAction(this, "actFont", QStringLiteral("Шрифт..."));
    m_act.actFitBoard = makeAction(this, "actFitBoard", QStringLiteral("По размеру окна"),
                                   QStringLiteral("Во время опроса панель заполняет окно"));
    m_act.actFitBoard->setCheckable(true);
    m_act.actAbout = makeAction(this, "actAbout", QStringLiteral("О программе..."));
    m_act.actConnect = makeAction(this, "actConnect", QStringLiteral("Подключить порт"),
                                  QStringLiteral("Подключить порт"));
    m_act.actDisConnect = makeAction(this, "actDisConnect", QStringLiteral("Отключить порт"),
                                     QStringLiteral("Отключить порт"));
    // F5 and F6: free of every other shortcut of the program (Alt+X, Alt+G, Alt+A, Alt+O,
    // Alt+L, Ctrl+Shift+F1, F1 in the error dialog, F2 in the settings rows) and of the keys
    // the standard dialogs and grids use.
    m_act.actStart =
        makeAction(this, "actStart", QStringLiteral("Старт"),
                   QStringLiteral("Старт: начать мониторинг (F5)"), QKeySequence(Qt::Key_F5));
    m_act.actStop =
        makeAction(this, "actStop", QStringLiteral("СТОП"),
                   QStringLiteral("СТОП: остановить мониторинг и сохранить протокол (F6)"),
                   QKeySequence(Qt::Key_F6));
    m_act.actMaxMinReset =
        makeAction(this, "actMaxMinReset", QStringLiteral("Сброс указателей MAX-MIN"),
                   QStringLiteral("Сброс указателей MAX-MIN"));
    m_act.act_plot_view = makeAction(this, "act_plot_view", QStringLiteral("Показать график"),
                                     QStringLiteral("График"), QKeySequence(Qt::ALT | Qt::Key_G));
    m_act.act_plot_view->setIconText(QStringLiteral("График")); // the toolbar's caption
    m_act.act_plot_view->setCheckable(true);
    m_act.actActiveTest =
        makeAction(this, "actActiveTest", QStringLiteral("Активные тесты"),
                   QStringLiteral("Активные тесты"), QKeySequence(Qt::ALT | Qt::Key_A));
    m_act.actActiveTest->setCheckable(true);
    m_act.actPanelSave = makeAction(this, "actPanelSave", QStringLiteral("Сохранить панель"),
                                    QStringLiteral("Сохранить панель"));
    m_act.actManagement =
        makeAction(this, "actManagement", QStringLiteral("Управление"),
                   QStringLiteral("Управление"), QKeySequence(Qt::ALT | Qt::Key_O));
    m_act.actManagement->setCheckable(true);
    m_act.actLogSaveAs = makeAction(this, "actLogSaveAs", QStringLiteral("Сохранить как..."));
    m_act.actLogSave = makeAction(this, "actLogSave", QStringLiteral("Сохранить как..."));
    m_act.actLogOpen = makeAction(this, "actLogOpen", QStringLiteral("Открыть протокол"));
    m_act.actLogReplay = makeAction(this, "actLogReplay", QStringLiteral("Воспроизвести протокол…"),
                                    QStringLiteral("Воспроизвести протокол на панели и графике"));
    m_act.actLogReplay->setIconText(QStringLiteral("Воспроизвести")); // the toolbar's caption
    m_act.actErrorListRefresh = makeAction(this, "actErrorListRefresh", QStringLiteral("Обновить"));
    m_act.actErrorListClear = makeAction(this, "actErrorListClear", QStringLiteral("Сбросить"));
    m_act.actViewStatus = makeAction(this, "actViewStatus", QStringLiteral("Статус и настройки"));
    m_act.actViewMonitor = makeAction(this, "actViewMonitor", QStringLiteral("Монитор"));
    m_act.actViewLog = makeAction(this, "actViewLog", QStringLiteral("Протокол"), {},
                                  QKeySequence(Qt::ALT | Qt::Key_L));
    m_act.actViewErrorList = makeAction(this, "actViewErrorList", QStringLiteral("Диагностика"),
                                        QStringLiteral("Диагностика"));
    m_act.actECUreglist =
        makeAction(this, "actECUreglist", QStringLiteral("Список доступных параметров"));
    // Starts hidden, and the separator addGroup puts before it on the status bar hides with it.
    m_act.actECUreglist->setVisible(false);
    m_act.act_bug_init =
        makeAction(this, "act_bug_init", QStringLiteral("Включить систему отчета об ошибках"));
    m_act.actBugReport = makeAction(this, "actBugReport", QStringLiteral("Старт"),
                                    QStringLiteral("Вывод в файл информации обмена"),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1));
    m_act.actBugReport->setToolTip(QStringLiteral("Старт"));
    m_act.actBugReport->setCheckable(true);
    // Hidden at start; the separator before it on each of the four tab bars hides with it.
    m_act.actBugReport->setVisible(false);
    // A hidden action is also a disabled one in Qt, shortcut included; the report must still
    // start and stop from the keyboard before its items are shown.
    m_bugShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1), this);
    m_bugShortcut->setContext(Qt::ApplicationShortcut);
    connect(m_bugShortcut, &QShortcut::activated, this, [this] {
        if (!m_act.actBugReport->isVisible()) bugReportToggle();
    });
    // Once the action is shown, its own shortcut works again, so this one is disabled and the key
    // never toggles the report twice; hiding the action enables it again.
    connect(m_act.actBugReport, &QAction::visibleChanged, m_bugShortcut,
            [this] { m_bugShortcut->setEnabled(!m_act.actBugReport->isVisible()); });

    // A QActionGroup is exclusive by default: checking one profile unchecks the other two. The
    // default profile starts checked.
    auto* profileGroup = new QActionGroup(this);
    m_act.act_ecuDef = makeAction(this, "act_ecuDef", QStringLiteral("ECU по умолчанию"));
    m_act.act_ecuKA24 = makeAction(this, "act_ecuKA24", QStringLiteral("ECU KA24"));
    m_act.act_ecuAT = makeAction(this, "act_ecuAT", QStringLiteral("ECU A/T"));
    for (QAction* a : {m_act.act_ecuDef, m_act.act_ecuKA24, m_act.act_ecuAT}) {
        a->setCheckable(true);
        profileGroup->addAction(a);
    }
    m_act.act_ecuDef->setChecked(true);

    // Entry i of both lists belongs to actColor[i], named actColor(i+1): for example actColor[1]
    // is actColor2, "Стандарт", the theme checked at start.
    static const char* const colorNames[8] = {"actColor1", "actColor2", "actColor3", "actColor4",
                                              "actColor5", "actColor6", "actColor7", "actColor8"};
    const QString colorCaptions[8] = {QStringLiteral("Пользователя"), QStringLiteral("Стандарт"),
                                      QStringLiteral("Серый"),        QStringLiteral("Белый"),
                                      QStringLiteral("Черный"),       QStringLiteral("Зеленый"),
                                      QStringLiteral("Коричневый"),   QStringLiteral("Ночь")};
    // The theme actions form one exclusive group, so exactly one stays checked once actColor[1] is
    // checked below.
    m_colorGroup = new QActionGroup(this);
    for (int i = 0; i < 8; ++i) {
        m_act.actColor[i] = makeAction(this, colorNames[i], colorCaptions[i]);
        m_act.actColor[i]->setCheckable(true);
        m_colorGroup->addAction(m_act.actColor[i]);
    }
    m_act.actColor[2]->setToolTip(QStringLiteral("Серый"));
    m_act.actColor[1]->setChecked(true);
    m_act.actColorPanel = makeAction(this, "actColorPanel", QStringLiteral("Дополнительно..."),
                                     QStringLiteral("Дополнительно"));

    // The add buttons start without a caption or image. reg[i] is named reg(i+1), so reg[0] is
    // reg1 and reg[24] is reg25.
    for (int i = 0; i < 25; ++i) {
        m_act.reg[i] = new QAction(this);
        m_act.reg[i]->setObjectName(QStringLiteral("reg%1").arg(i + 1));
    }

    // Every action lives on the window, so shortcuts work whatever tab has the focus.
    addActions(findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly));
}

// Menus share the QAction objects with the tab toolbars, so enabling, checking or hiding an action
// in one place changes it in all of them.
void Tf_Kamet::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("Файл"));
    file->addActions({m_act.actConnect, m_act.actDisConnect});
    file->addSeparator();
    file->addActions({m_act.actStart, m_act.actStop});
    file->addSeparator();
    file->addAction(m_act.actLogReplay);
    file->addSeparator();
    file->addAction(m_act.actExit);

    QMenu* ecu = bar->addMenu(QStringLiteral("ECU"));
    ecu->addActions({m_act.act_ecuDef, m_act.act_ecuKA24});
    ecu->addSeparator();
    ecu->addAction(m_act.act_ecuAT);

    QMenu* view = bar->addMenu(QStringLiteral("Вид"));
    view->addActions(
        {m_act.actViewStatus, m_act.actViewMonitor, m_act.actViewLog, m_act.actViewErrorList});
    view->addSeparator();
    QMenu* look = view->addMenu(QStringLiteral("Оформление панели"));
    // The user's own theme stands alone above a separator; actColor[1] to actColor[7] follow in
    // index order.
    look->addAction(m_act.actColor[0]);
    look->addSeparator();
    for (int i = 1; i < 8; ++i)
        look->addAction(m_act.actColor[i]);
    look->addSeparator();
    look->addAction(m_act.actColorPanel);
    view->addAction(m_act.actFitBoard);
    view->addSeparator();
    view->addAction(m_act.actFont);

    QMenu* service = bar->addMenu(QStringLiteral("Сервис"));
    service->addAction(m_act.actActiveTest);

    QMenu* help = bar->addMenu(QStringLiteral("Помощь"));
    help->addAction(m_act.actAbout);
    help->addSeparator();
    // Both report items are in the help menu, and actBugReport starts hidden there as well.
    help->addActions({m_act.act_bug_init, m_act.actBugReport});
}

// Each tab is a toolbar over its content, and the same actions appear on several bars. Start and
// Stop, for example, sit on the Статус, Монитор and Протокол bars, and Stop also on the
// Диагностика bar. The browser goes into a dock rather than a tab.
void Tf_Kamet::createTabs() {
    m_ui.pc_main = new QTabWidget(this);
    m_ui.pc_main->setObjectName(QStringLiteral("pc_main"));
    setCentralWidget(m_ui.pc_main);

    // Статус: status log | splitter | settings inspector
    QToolBar* bar = nullptr;
    // One bar pointer is reused: each makeTab call overwrites it with the new tab's toolbar before
    // that toolbar is filled.
    m_ui.tab_state = makeTab("tab_state", &bar, QStringLiteral("Статус"), "tbStatus");
    bar->addActions({m_act.actConnect, m_act.actDisConnect});
    // Start opens a group, and Stop joins that group without a separator of its own.
    addGroup(bar, m_act.actStart);
    bar->addAction(m_act.actStop);
    addGroup(bar, m_act.actBugReport);
    addGroup(bar, m_act.actECUreglist);
    m_ui.pc_main->addTab(m_ui.tab_state, QStringLiteral("Статус"));

    // Монитор: active-test host on the left (test mode only), board host filling the rest
    m_ui.tab_monitor = makeTab("tab_monitor", &bar, QStringLiteral("Инструменты"), "tbTools");
    bar->addActions({m_act.actStart, m_act.actStop});
    addGroup(bar, m_act.actActiveTest);
    addGroup(bar, m_act.actMaxMinReset);
    bar->addAction(m_act.act_plot_view);
    // The group "Добавить": 25 buttons in line, with separators before reg22, reg23 and reg24.
    // They sit directly on the bar so that what does not fit goes into one overflow menu.
    for (int i = 0; i < 25; ++i) {
        // Indices 21, 22 and 23 are reg22, reg23 and reg24: each of these opens a group with a
        // separator that hides whenever its button is hidden.
        if (i == 21 || i == 22 || i == 23)
            addGroup(bar, m_act.reg[i]);
        else
            bar->addAction(m_act.reg[i]);
        // The add buttons show their image beside the caption; a button without an image
        // shows the caption alone.
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(m_act.reg[i])))
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    bar->addAction(m_act.actPanelSave);
    addGroup(bar, m_act.actManagement);
    addGroup(bar, m_act.actBugReport);
    auto* monitorBody = new QWidget(m_ui.tab_monitor);
    auto* monitorLayout = new QHBoxLayout(monitorBody);
    monitorLayout->setContentsMargins(0, 0, 0, 0);
    monitorLayout->setSpacing(0);
    // The test host has a fixed width of kActiveTestPanelWidth pixels and starts hidden. The board
    // host has stretch 1 and takes the rest of the width, all of it while the test host is hidden.
    m_ui.pa_atest = makeHost(monitorBody, "pa_atest");
    m_ui.pa_atest->setFixedWidth(kActiveTestPanelWidth);
    m_ui.pa_atest->hide();
    m_ui.paIA = makeHost(monitorBody, "paIA");
    monitorLayout->addWidget(m_ui.pa_atest);
    monitorLayout->addWidget(m_ui.paIA, 1);
    // The replay bar sits over the board while a log replays.
    m_replayBar = new ReplayBar(m_ui.tab_monitor);
    m_replayBar->hide();
    m_ui.tab_monitor->layout()->addWidget(m_replayBar);
    m_ui.tab_monitor->layout()->addWidget(monitorBody);
    m_ui.pc_main->addTab(m_ui.tab_monitor, QStringLiteral("Монитор"));

    // Протокол
    m_ui.tab_log = makeTab("tab_log", &bar, QStringLiteral("Протокол"), "tbLog");
    bar->addActions({m_act.actStart, m_act.actStop});
    addGroup(bar, m_act.actLogSaveAs);
    addGroup(bar, m_act.actLogReplay);
    addGroup(bar, m_act.actManagement);
    addGroup(bar, m_act.actBugReport);
    // The log host fills the Протокол tab under its toolbar.
    m_ui.pa_log = makeHost(m_ui.tab_log, "pa_log");
    m_ui.tab_log->layout()->addWidget(m_ui.pa_log);
    m_ui.pc_main->addTab(m_ui.tab_log, QStringLiteral("Протокол"));

    // Диагностика
    m_ui.tab_get_error = makeTab("tab_get_error", &bar, QStringLiteral("Диагностика"), "tbDiag");
    // The fault-code tab has Stop but no Start, so a run can be stopped from there but not begun.
    bar->addAction(m_act.actStop);
    addGroup(bar, m_act.actErrorListRefresh);
    addGroup(bar, m_act.actErrorListClear);
    addGroup(bar, m_act.actBugReport);
    m_ui.pa_get_error = makeHost(m_ui.tab_get_error, "pa_get_error");
    m_ui.tab_get_error->layout()->addWidget(m_ui.pa_get_error);
    m_ui.pc_main->addTab(m_ui.tab_get_error, QStringLiteral("Диагностика"));

    // The browser is a tool window docked at the left or right edge.
    m_ui.lookDock = new QDockWidget(QStringLiteral("Схемы и параметры"), this);
    m_ui.lookDock->setObjectName(QStringLiteral("f_look_dock"));
    m_ui.lookDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // Movable between the two edges, closable, never floating.
    m_ui.lookDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    m_ui.lookDock->setMinimumWidth(200);
    addDockWidget(Qt::LeftDockWidgetArea, m_ui.lookDock);
    m_ui.lookDock->hide();
}
