// Actions, menus, toolbars and tabs of the main window: the visible frame, without behaviour.

#include "shell/mainwindow.h"

#include "model/ecu.h"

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
    auto* tab = new QWidget;
    tab->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *bar = makeToolBar(tab, barTitle, barName);
    layout->addWidget(*bar);
    return tab;
}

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
    QAction* line = bar->addSeparator();
    line->setVisible(first->isVisible());
    QObject::connect(first, &QAction::visibleChanged, line,
                     [line, first] { line->setVisible(first->isVisible()); });
    bar->addAction(first);
}

} // namespace

void Tf_Kamet::createActions() {
    actExit =
        makeAction(this, "actExit", QStringLiteral("Выход"),
                   QStringLiteral("Завершить работу программы"), QKeySequence(Qt::ALT | Qt::Key_X));
    actFont = makeAction(this, "actFont", QStringLiteral("Шрифт..."));
    actAbout = makeAction(this, "actAbout", QStringLiteral("О программе..."));
    actConnect = makeAction(this, "actConnect", QStringLiteral("Подключить порт"),
                            QStringLiteral("Подключить порт"));
    actDisConnect = makeAction(this, "actDisConnect", QStringLiteral("Отключить порт"),
                               QStringLiteral("Отключить порт"));
    actStart = makeAction(this, "actStart", QStringLiteral("Старт"));
    actStop = makeAction(this, "actStop", QStringLiteral("СТОП"), QStringLiteral("СТОП"));
    actMaxMinReset = makeAction(this, "actMaxMinReset", QStringLiteral("Сброс указателей MAX-MIN"),
                                QStringLiteral("Сброс указателей MAX-MIN"));
    act_plot_view = makeAction(this, "act_plot_view", QStringLiteral("Показать график"),
                               QStringLiteral("График"), QKeySequence(Qt::ALT | Qt::Key_G));
    act_plot_view->setIconText(QStringLiteral("График")); // the toolbar's caption
    act_plot_view->setCheckable(true);
    actActiveTest = makeAction(this, "actActiveTest", QStringLiteral("Активные тесты"),
                               QStringLiteral("Активные тесты"), QKeySequence(Qt::ALT | Qt::Key_A));
    actActiveTest->setCheckable(true);
    actPanelSave = makeAction(this, "actPanelSave", QStringLiteral("Сохранить панель"),
                              QStringLiteral("Сохранить панель"));
    actManagement = makeAction(this, "actManagement", QStringLiteral("Управление"),
                               QStringLiteral("Управление"), QKeySequence(Qt::ALT | Qt::Key_O));
    actManagement->setCheckable(true);
    actLogSaveAs = makeAction(this, "actLogSaveAs", QStringLiteral("Сохранить как..."));
    actLogSave = makeAction(this, "actLogSave", QStringLiteral("Сохранить как..."));
    actLogOpen = makeAction(this, "actLogOpen", QStringLiteral("Открыть протокол"));
    actErrorListRefresh = makeAction(this, "actErrorListRefresh", QStringLiteral("Обновить"));
    actErrorListClear = makeAction(this, "actErrorListClear", QStringLiteral("Сбросить"));
    actViewStatus = makeAction(this, "actViewStatus", QStringLiteral("Статус и настройки"));
    actViewMonitor = makeAction(this, "actViewMonitor", QStringLiteral("Монитор"));
    actViewLog = makeAction(this, "actViewLog", QStringLiteral("Протокол"), {},
                            QKeySequence(Qt::ALT | Qt::Key_L));
    actViewErrorList = makeAction(this, "actViewErrorList", QStringLiteral("Диагностика"),
                                  QStringLiteral("Диагностика"));
    actECUreglist =
        makeAction(this, "actECUreglist", QStringLiteral("Список доступных параметров"));
    actECUreglist->setVisible(false);
    act_bug_init =
        makeAction(this, "act_bug_init", QStringLiteral("Включить систему отчета об ошибках"));
    actBugReport = makeAction(this, "actBugReport", QStringLiteral("Старт"),
                              QStringLiteral("Вывод в файл информации обмена"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1));
    actBugReport->setToolTip(QStringLiteral("Старт"));
    actBugReport->setCheckable(true);
    actBugReport->setVisible(false);
    // A hidden action is also a disabled one in Qt, shortcut included; the report must still
    // start and stop from the keyboard before its items are shown.
    m_bugShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F1), this);
    m_bugShortcut->setContext(Qt::ApplicationShortcut);
    connect(m_bugShortcut, &QShortcut::activated, this, [this] {
        if (!actBugReport->isVisible()) bugReportToggle();
    });
    connect(actBugReport, &QAction::visibleChanged, m_bugShortcut,
            [this] { m_bugShortcut->setEnabled(!actBugReport->isVisible()); });

    m_profileGroup = new QActionGroup(this);
    act_ecuDef = makeAction(this, "act_ecuDef", QStringLiteral("ECU по умолчанию"));
    act_ecuKA24 = makeAction(this, "act_ecuKA24", QStringLiteral("ECU KA24"));
    act_ecuAT = makeAction(this, "act_ecuAT", QStringLiteral("ECU A/T"));
    for (QAction* a : {act_ecuDef, act_ecuKA24, act_ecuAT}) {
        a->setCheckable(true);
        m_profileGroup->addAction(a);
    }
    act_ecuDef->setChecked(true);

    static const char* const colorNames[8] = {"actColor1", "actColor2", "actColor3", "actColor4",
                                              "actColor5", "actColor6", "actColor7", "actColor8"};
    const QString colorCaptions[8] = {QStringLiteral("Пользователя"), QStringLiteral("Стандарт"),
                                      QStringLiteral("Серый"),        QStringLiteral("Белый"),
                                      QStringLiteral("Черный"),       QStringLiteral("Зеленый"),
                                      QStringLiteral("Коричневый"),   QStringLiteral("Ночь")};
    m_colorGroup = new QActionGroup(this);
    for (int i = 0; i < 8; ++i) {
        actColor[i] = makeAction(this, colorNames[i], colorCaptions[i]);
        actColor[i]->setCheckable(true);
        m_colorGroup->addAction(actColor[i]);
    }
    actColor[2]->setToolTip(QStringLiteral("Серый"));
    actColor[1]->setChecked(true);
    actColorPanel = makeAction(this, "actColorPanel", QStringLiteral("Дополнительно..."),
                               QStringLiteral("Дополнительно"));

    for (int i = 0; i < 25; ++i) {
        reg[i] = new QAction(this);
        reg[i]->setObjectName(QStringLiteral("reg%1").arg(i + 1));
    }

    // Every action lives on the window, so shortcuts work whatever tab has the focus.
    addActions(findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly));
}

void Tf_Kamet::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mainMenu"));
    QMenu* file = bar->addMenu(QStringLiteral("Файл"));
    file->addActions({actConnect, actDisConnect});
    file->addSeparator();
    file->addActions({actStart, actStop});
    file->addSeparator();
    file->addAction(actExit);

    QMenu* ecu = bar->addMenu(QStringLiteral("ECU"));
    ecu->addActions({act_ecuDef, act_ecuKA24});
    ecu->addSeparator();
    ecu->addAction(act_ecuAT);

    QMenu* view = bar->addMenu(QStringLiteral("Вид"));
    view->addActions({actViewStatus, actViewMonitor, actViewLog, actViewErrorList});
    view->addSeparator();
    QMenu* look = view->addMenu(QStringLiteral("Оформление панели"));
    look->addAction(actColor[0]);
    look->addSeparator();
    for (int i = 1; i < 8; ++i)
        look->addAction(actColor[i]);
    look->addSeparator();
    look->addAction(actColorPanel);
    view->addSeparator();
    view->addAction(actFont);

    QMenu* service = bar->addMenu(QStringLiteral("Сервис"));
    service->addAction(actActiveTest);

    QMenu* help = bar->addMenu(QStringLiteral("Помощь"));
    help->addAction(actAbout);
    help->addSeparator();
    help->addActions({act_bug_init, actBugReport});
}

void Tf_Kamet::createTabs() {
    pc_main = new QTabWidget(this);
    pc_main->setObjectName(QStringLiteral("pc_main"));
    setCentralWidget(pc_main);

    // Статус: status log | splitter | settings inspector
    QToolBar* bar = nullptr;
    tab_state = makeTab("tab_state", &bar, QStringLiteral("Статус"), "tbStatus");
    bar->addActions({actConnect, actDisConnect});
    addGroup(bar, actStart);
    bar->addAction(actStop);
    addGroup(bar, actBugReport);
    addGroup(bar, actECUreglist);
    pc_main->addTab(tab_state, QStringLiteral("Статус"));

    // Монитор: active-test host on the left (test mode only), board host filling the rest
    tab_monitor = makeTab("tab_monitor", &bar, QStringLiteral("Инструменты"), "tbTools");
    bar->addActions({actStart, actStop});
    addGroup(bar, actActiveTest);
    addGroup(bar, actMaxMinReset);
    bar->addAction(act_plot_view);
    // The group "Добавить": 25 buttons in line, with separators before reg22, reg23 and reg24.
    // They sit directly on the bar so that what does not fit goes into one overflow menu.
    for (int i = 0; i < 25; ++i) {
        if (i == 21 || i == 22 || i == 23)
            addGroup(bar, reg[i]);
        else
            bar->addAction(reg[i]);
        // The add buttons show their image beside the caption; a button without an image
        // shows the caption alone.
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(reg[i])))
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    bar->addAction(actPanelSave);
    addGroup(bar, actManagement);
    addGroup(bar, actBugReport);
    auto* monitorBody = new QWidget(tab_monitor);
    auto* monitorLayout = new QHBoxLayout(monitorBody);
    monitorLayout->setContentsMargins(0, 0, 0, 0);
    monitorLayout->setSpacing(0);
    pa_atest = makeHost(monitorBody, "pa_atest");
    pa_atest->setFixedWidth(kActiveTestPanelWidth);
    pa_atest->hide();
    paIA = makeHost(monitorBody, "paIA");
    monitorLayout->addWidget(pa_atest);
    monitorLayout->addWidget(paIA, 1);
    tab_monitor->layout()->addWidget(monitorBody);
    pc_main->addTab(tab_monitor, QStringLiteral("Монитор"));

    // Протокол
    tab_log = makeTab("tab_log", &bar, QStringLiteral("Протокол"), "tbLog");
    bar->addActions({actStart, actStop});
    addGroup(bar, actLogSaveAs);
    addGroup(bar, actManagement);
    addGroup(bar, actBugReport);
    pa_log = makeHost(tab_log, "pa_log");
    tab_log->layout()->addWidget(pa_log);
    pc_main->addTab(tab_log, QStringLiteral("Протокол"));

    // Диагностика
    tab_get_error = makeTab("tab_get_error", &bar, QStringLiteral("Диагностика"), "tbDiag");
    bar->addAction(actStop);
    addGroup(bar, actErrorListRefresh);
    addGroup(bar, actErrorListClear);
    addGroup(bar, actBugReport);
    pa_get_error = makeHost(tab_get_error, "pa_get_error");
    tab_get_error->layout()->addWidget(pa_get_error);
    pc_main->addTab(tab_get_error, QStringLiteral("Диагностика"));

    // The browser is a tool window docked at the left or right edge.
    lookDock = new QDockWidget(QStringLiteral("Схемы и параметры"), this);
    lookDock->setObjectName(QStringLiteral("f_look_dock"));
    lookDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // Movable between the two edges, closable, never floating.
    lookDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    lookDock->setMinimumWidth(200);
    addDockWidget(Qt::LeftDockWidgetArea, lookDock);
    lookDock->hide();
}
