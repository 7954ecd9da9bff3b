/*
 * Implements the active-test panel: a stack of ten pages whose order matches kPages and the page
 * buttons, so one index serves the button, the stack, the caption and the scheme file. Every user
 * action on a page first defers itself while the engine is inside a pass, then goes through
 * monitoring() so the main window's run is on, then stores a test command in the engine and runs
 * the test. Signals from the engine come back through wireEngine to drive the header, the host's
 * LED, the page icons and the held state of the solenoid and cylinder boxes. Widget enablement
 * comes from two state tables, and applyState must run after any change to armed, held or
 * m_balanceRunning. The power-balance callbacks keep the autotest tab's grid, progress line and
 * weak-cylinder mark in step with balance's rows.
 */
#include "activetest/atest.h"

#include "activetest/testswitch.h"
#include "protocol/session.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLCDNumber>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// caption names the page on its button and in the header; scheme is a file name that changePage
// appends to the host's schemeDir.
struct PageInfo {
    const char* caption;
    const char* scheme;
};

// Entry order must stay the order in which the constructor adds pages to the stack, because
// PageCaption, PageScheme and pages->currentIndex() all use the same index.
const PageInfo kPages[Tf_atest::PageCount] = {
    {"Впрыск", "at_fuel_injection_main_signals.ipa"},
    {"Угол ОЗ", "at_ign_timing_test.ipa"},
    {"Клапан IACV-AAC/V", "at_iacv_aac_v_opening.ipa"},
    {"Клапан IACV", "at_iacv_opening.ipa"},
    {"Система IACV", "at_iacv_aac_v_control.ipa"},
    {"Тест цилиндров", "at_power_balance.ipa"},
    {"Соленоид", "at_solenoid.ipa"},
    {"Температура ОЖ", "at_coolant_temp.ipa"},
    {"Вентилятор", "at_coolant_fan.ipa"},
    {"Сброс самообучения", "at_self_learn_control.ipa"},
};

// Stack positions of the pages built by buildSwitchPage and buildCylinderPage; they also index
// switchPages. The value pages use valuePages slots 0 to 3 and 7, so both arrays have unused
// entries whose null widgets are skipped.
constexpr int PageCylinders = 5;
constexpr int PageSolenoid = 6;
constexpr int PageFans = 8;
constexpr int PageIacvControl = 4;

// Colours in the Windows layout 0x00BBGGRR.
QColor fromBgr(uint32_t c) {
    // Example: 0x00332211 gives red 0x11, green 0x22 and blue 0x33.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Actuators: lime when on, red when off. Cylinders the other way round: on means cut.
const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);

// Injection 70..130, timing -10..10, openings 0..100, coolant -30..110.
int pageStep(int test) {
    // Used both as the slider's page step and as its tick interval, so a groove click moves the
    // timing slider by 5 and every other slider by 10.
    return test == atTiming ? 5 : 10;
}

// Columns: box, switches.
constexpr SwitchGroupRow kSwitchTable[] = {
    {true, false},  // Off
    {true, true},   // Armed
    {false, false}, // HeldOff
    {false, true},  // HeldArmed: the switches show what was sent, the box keeps clicks off
};

// Columns: cylinderChoice, tabs, startCaption.
constexpr BalanceRow kBalanceTable[] = {
    {true, true, true},    // Idle
    {true, false, true},   // Manual
    {false, false, false}, // Running
};

} // namespace

// The table is indexed by the enumerator's value, so its rows must keep the order Off, Armed,
// HeldOff, HeldArmed.
const SwitchGroupRow& switchGroupRow(SwitchGroupState state) {
    return kSwitchTable[int(state)];
}

// Indexed the same way, in the order Idle, Manual, Running.
const BalanceRow& balanceRow(BalanceState state) {
    return kBalanceTable[int(state)];
}

// held outranks armed: a held page keeps its box disabled whatever armed says, and only the
// switches' enablement follows armed.
SwitchGroupState Tf_atest::SwitchPage::state() const {
    if (held) return armed ? SwitchGroupState::HeldArmed : SwitchGroupState::HeldOff;
    return armed ? SwitchGroupState::Armed : SwitchGroupState::Off;
}

// A running power balance outranks the manual cut page; otherwise the cylinder page's armed flag
// picks Manual over Idle.
BalanceState Tf_atest::balanceState() const {
    if (m_balanceRunning) return BalanceState::Running;
    return switchPages[PageCylinders].armed ? BalanceState::Manual : BalanceState::Idle;
}

// Pushes the flags into the widgets. Pages that were never built have a null box or cancelButton
// and are skipped. The exclusive button pair is re-checked from armed, so a cancel that comes from
// the engine also moves the pair back to "Отменить".
void Tf_atest::applyState() {
    for (SwitchPage& p : switchPages) {
        if (!p.box) continue;
        const SwitchGroupRow& row = switchGroupRow(p.state());
        p.box->setEnabled(row.box);
        for (TestSwitch* s : p.switches)
            s->setEnabled(row.switches);
    }
    for (ValuePage& v : valuePages) {
        if (!v.cancelButton) continue;
        (v.armed ? v.testButton : v.cancelButton)->setChecked(true);
    }
    for (SwitchPage& p : switchPages) {
        if (!p.cancelButton) continue;
        (p.armed ? p.testButton : p.cancelButton)->setChecked(true);
    }
    if (!cylinderChoice) return; // still being built
    const BalanceRow& row = balanceRow(balanceState());
    cylinderChoice->setEnabled(row.cylinderChoice);
    cylinderTabs->tabBar()->setVisible(row.tabs);
    balanceButton->setText(row.startCaption ? QStringLiteral("Старт") : QStringLiteral("Стоп"));
}

// wireEngine runs first so no engine report is missed while the widgets are built. Each build call
// gets the index of the array slot it fills, and that index equals its position in the stack.
Tf_atest::Tf_atest(KametEngine& engine, ActiveTestWindowHost host, QWidget* parent)
    : QWidget(parent), balance(engine.consumerSession(), engine.testCommands(), this),
      m_engine(engine), m_host(std::move(host)) {
    wireEngine();
    setObjectName(QStringLiteral("f_atest"));
    setWindowTitle(QStringLiteral("Активные тесты"));
    m_runningIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    m_refusedIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // pageIcon 0 means no icon. pageTag 0 means the page is supported, and -1 later marks it as
    // refused.
    pageIcon.fill(0);
    pageTag.fill(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    header = new QLabel(this);
    header->setObjectName(QStringLiteral("panel_Atest_header"));
    header->setMinimumHeight(24);
    header->setMargin(4);
    header->setAutoFillBackground(true);
    QFont hf = header->font();
    hf.setBold(true);
    header->setFont(hf);
    layout->addWidget(header);

    pages = new QStackedWidget(this);
    pages->addWidget(buildValuePage(0, atInjection));
    pages->addWidget(buildValuePage(1, atTiming));
    pages->addWidget(buildValuePage(2, atAacOpening));
    pages->addWidget(buildValuePage(3, atIacvOpening));
    pages->addWidget(buildSwitchPage(PageIacvControl, {QStringLiteral("Система IACV")},
                                     {atAacControl}, QStringLiteral("Система IACV")));
    pages->addWidget(buildCylinderPage());
    pages->addWidget(buildSwitchPage(
        PageSolenoid,
        {QStringLiteral("Соленоид  IACV/FICD"), QStringLiteral("Соленоид рег. давления"),
         QStringLiteral("Соленоид EGR"), QStringLiteral("Соленоид VTC"),
         QStringLiteral("Соленоид MAP_SW"), QStringLiteral("Реле топл. насоса")},
        {atFicdSolenoid, atPressureSolenoid, atEgrSolenoid, atVtcSolenoid, atMapSwSolenoid,
         atFuelPump},
        QStringLiteral("Соленоиды")));
    pages->addWidget(buildValuePage(7, atCoolantTemp));
    pages->addWidget(
        buildSwitchPage(PageFans, {QStringLiteral("Вентилятор I"), QStringLiteral("Вентилятор II")},
                        {atFan1, atFan2}, QStringLiteral("Вентиляторы")));
    pages->addWidget(buildSelfLearnPage());
    layout->addWidget(pages, 1);

    // The ten page buttons, two to a row so the narrow panel keeps room for the page itself.
    auto* nav = new QWidget(this);
    auto* grid = new QGridLayout(nav);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);
    // On a click, the lambda keeps the button checked only when its page is already shown.
    // changePage then sets every button's check, so if SelectPage refuses, the old page's button
    // stays the only checked one.
    for (int i = 0; i < PageCount; ++i) {
        auto* b = new QToolButton(nav);
        b->setText(PageCaption(i));
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setFixedHeight(22);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(12, 12));
        b->setToolTip(PageCaption(i));
        connect(b, &QToolButton::clicked, this, [this, i, b] {
            b->setChecked(pages->currentIndex() == i);
            SelectPage(i);
        });
        // Example: page 5 goes to row 2, column 1.
        grid->addWidget(b, i / 2, i % 2);
        pageButtons[size_t(i)] = b;
    }
    layout->addWidget(nav);
    // The idle header, the checked first button and applyState give the right look before
    // showEvent selects page 0 for real.
    pageButtons[0]->setChecked(true);
    setHeader(false);
    applyState();
}

Tf_atest::~Tf_atest() {
    // With this set, SelectPage refuses any further page change while the window is destroyed.
    WindowClosing = true;
    // Nothing the engine reports reaches a window being destroyed.
    QObject::disconnect(&m_engine, nullptr, this, nullptr);
}

void Tf_atest::wireEngine() {
    KametEngine* e = &m_engine;
    connect(e, &KametEngine::activeTestRunning, this, &Tf_atest::ShowTestRunning);
    connect(e, &KametEngine::activeTestIdle, this, &Tf_atest::ShowTestIdle);
    // ResetAllTests clears the page icons before the refusal mark is set, so the refused icon on
    // the current page is the one that remains.
    connect(e, &KametEngine::activeTestRefused, this, [this] {
        ResetAllTests();
        ShowRefusal(TestRefusedCaption(), TestRefusedText());
        MarkActivePageUnsupported();
    });
    connect(e, &KametEngine::idleValveRefused, this, &Tf_atest::MarkTestPageUnsupported);
    connect(e, &KametEngine::solenoidTestsEnabled, this, &Tf_atest::SetSolenoidBoxEnabled);
    connect(e, &KametEngine::cylinderTestsEnabled, this, &Tf_atest::SetCylinderBoxEnabled);
    connect(e, &KametEngine::maxMinResetWanted, this, &Tf_atest::MaxMinReset);
    connect(e, &KametEngine::cylinderCutStarting, this, &Tf_atest::ChartToPowerBalanceScale);
    // The host's stop is only called while its stop action is enabled, so a request that comes
    // when nothing runs does nothing.
    connect(e, &KametEngine::streamStopWanted, this, [this] {
        if (StopActionEnabled()) RunStopAction();
    });
}

// Out of range, including -1 when no page is current, gives an empty string, so the header then
// reads only "Панель: ".
QString Tf_atest::PageCaption(int index) {
    return index >= 0 && index < PageCount ? QString::fromUtf8(kPages[index].caption) : QString();
}

QString Tf_atest::PageScheme(int index) {
    return index >= 0 && index < PageCount ? QString::fromUtf8(kPages[index].scheme) : QString();
}

int Tf_atest::CurrentPage() const {
    return pages->currentIndex();
}

// The exclusive group keeps exactly one of the pair checked, with "Отменить" checked first. The
// returned row has no parent until the caller adds it to a layout, and the group is owned by the
// row.
QWidget* Tf_atest::buttonsRow(QPushButton*& test, QPushButton*& cancel) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    test = new QPushButton(QStringLiteral("Тестировать"), row);
    cancel = new QPushButton(QStringLiteral("Отменить"), row);
    for (QPushButton* b : {test, cancel}) {
        b->setCheckable(true);
        h->addWidget(b);
    }
    auto* group = new QButtonGroup(row);
    group->setExclusive(true);
    group->addButton(test);
    group->addButton(cancel);
    cancel->setChecked(true);
    return row;
}

// ActiveTestByNumber(test) must return an entry, because its min, max, default and caption are
// read without a check. The lambdas keep a pointer to the valuePages slot, which stays valid
// because the array is a member of this window.
QWidget* Tf_atest::buildValuePage(int index, int test) {
    ValuePage& p = valuePages[size_t(index)];
    const ActiveTestInfo* info = ActiveTestByNumber(test);
    p.test = test;
    p.value = info->def;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    auto* title = new QLabel(QString::fromUtf8(info->caption), page);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    v->addWidget(buttonsRow(p.testButton, p.cancelButton));

    auto* readout = new QWidget(page);
    auto* h = new QHBoxLayout(readout);
    h->setContentsMargins(0, 0, 0, 0);
    p.display = new QLCDNumber(3, readout);
    p.display->setSegmentStyle(QLCDNumber::Filled);
    p.display->setMinimumSize(110, 48);
    QPalette lp = p.display->palette();
    lp.setColor(QPalette::Window, Qt::black);
    lp.setColor(QPalette::WindowText, QColor(0, 255, 0));
    p.display->setAutoFillBackground(true);
    p.display->setPalette(lp);
    auto* spin = new QWidget(readout);
    auto* sv = new QVBoxLayout(spin);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(0);
    p.up = new QToolButton(spin);
    p.up->setArrowType(Qt::UpArrow);
    p.down = new QToolButton(spin);
    p.down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {p.up, p.down}) {
        b->setFixedSize(28, 24);
        b->setAutoRepeat(true);
        sv->addWidget(b);
    }
    h->addStretch();
    h->addWidget(p.display);
    h->addWidget(spin);
    h->addStretch();
    v->addWidget(readout);

    p.slider = new QSlider(Qt::Horizontal, page);
    p.slider->setRange(info->min, info->max);
    p.slider->setPageStep(pageStep(test));
    p.slider->setTickPosition(QSlider::TicksBelow);
    p.slider->setTickInterval(pageStep(test));
    p.slider->setValue(info->def);
    // The filter swallows key presses on the slider and turns a mouse release into sliderReleased,
    // which is the only slider path that runs the test.
    p.slider->installEventFilter(this);
    v->addWidget(p.slider);
    auto* range = new QWidget(page);
    auto* rh = new QHBoxLayout(range);
    rh->setContentsMargins(0, 0, 0, 0);
    rh->addWidget(new QLabel(QString::number(info->min), range));
    rh->addStretch();
    rh->addWidget(new QLabel(QString::number(info->max), range));
    v->addWidget(range);
    v->addStretch();

    ValuePage* pp = &p;
    // While dragging, setValue only stores the command value in the engine; the test runs once the
    // button is released.
    connect(p.slider, &QSlider::sliderMoved, this, [this, pp](int pos) { setValue(*pp, pos); });
    connect(p.slider, &QSlider::actionTriggered, this, [this, pp](int) {
        // Page clicks on the groove move the slider too; the value follows, nothing is sent.
        setValue(*pp, pp->slider->sliderPosition());
    });
    connect(p.up, &QToolButton::clicked, this, [this, pp] { valueSpin(*pp, +1); });
    connect(p.down, &QToolButton::clicked, this, [this, pp] { valueSpin(*pp, -1); });
    connect(p.testButton, &QPushButton::clicked, this, [this, pp] { valueTest(*pp); });
    connect(p.cancelButton, &QPushButton::clicked, this, [this, pp] { valueCancel(*pp, true); });
    // Shows the default on the display and stores it as the engine's command before any click.
    setValue(p, p.value);
    return page;
}

// captions and tests are paired by position: switchToggled reads tests[which] for the switch at
// position which, so tests needs at least as many entries as captions.
QWidget* Tf_atest::buildSwitchPage(int index, const QStringList& captions,
                                   const std::vector<int>& tests, const QString& groupTitle) {
    SwitchPage& p = switchPages[size_t(index)];
    p.tests = tests;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    v->addWidget(buttonsRow(p.testButton, p.cancelButton));
    auto* box = new QGroupBox(groupTitle, page);
    auto* bv = new QVBoxLayout(box);
    for (int i = 0; i < captions.size(); ++i) {
        auto* s = new TestSwitch(captions[i], box);
        bv->addWidget(s);
        p.switches.push_back(s);
        connect(s, &TestSwitch::userToggled, this,
                [this, index, i](bool on) { switchToggled(index, i, on); });
    }
    p.box = box;
    v->addWidget(box);
    v->addStretch();
    connect(p.testButton, &QPushButton::clicked, this, [this, index] { switchTest(index); });
    connect(p.cancelButton, &QPushButton::clicked, this,
            [this, index] { switchCancel(index, true); });
    return page;
}

QWidget* Tf_atest::buildCylinderPage() {
    SwitchPage& p = switchPages[PageCylinders];
    cylinderTabs = new QTabWidget;
    auto* manual = new QWidget;
    auto* v = new QVBoxLayout(manual);
    v->setContentsMargins(4, 4, 4, 4);
    v->addWidget(buttonsRow(p.testButton, p.cancelButton));
    auto* box = new QGroupBox(QStringLiteral("Цилиндры"), manual);
    auto* grid = new QGridLayout(box);
    // Switch k carries bit k of the cut mask built in cylinderToggled. k % 3 and k / 3 put
    // cylinders 1 to 3 in the first column and 4 to 6 in the second.
    for (int k = 0; k < 6; ++k) {
        auto* s = new TestSwitch(QStringLiteral("Цилиндр %1").arg(k + 1), box);
        grid->addWidget(s, k % 3, k / 3);
        p.switches.push_back(s);
        p.tests.push_back(atCylinderCut);
        connect(s, &TestSwitch::userToggled, this, [this] { cylinderToggled(); });
    }
    p.box = box;
    v->addWidget(box);
    v->addStretch();
    connect(p.testButton, &QPushButton::clicked, this, [this] { switchTest(PageCylinders); });
    connect(p.cancelButton, &QPushButton::clicked, this,
            [this] { switchCancel(PageCylinders, true); });
    cylinderTabs->addTab(manual, QStringLiteral("Цилиндры"));

    auto* autoTab = new QWidget;
    auto* av = new QVBoxLayout(autoTab);
    av->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout;
    balanceButton = new QPushButton(QStringLiteral("Старт"), autoTab);
    cylinderChoice = new QGroupBox(QStringLiteral("Цилиндров"), autoTab);
    auto* ch = new QHBoxLayout(cylinderChoice);
    ch->setContentsMargins(6, 2, 6, 2);
    choice4 = new QRadioButton(QStringLiteral("4"), cylinderChoice);
    choice6 = new QRadioButton(QStringLiteral("6"), cylinderChoice);
    // Six cylinders is the default; balanceClicked reads the choice on every start.
    choice6->setChecked(true);
    ch->addWidget(choice4);
    ch->addWidget(choice6);
    top->addWidget(balanceButton);
    top->addWidget(cylinderChoice);
    av->addLayout(top);
    balanceProgress = new QLabel(autoTab);
    balanceProgress->setObjectName(QStringLiteral("balanceProgress"));
    balanceProgress->setWordWrap(true);
    balanceProgress->hide();
    av->addWidget(balanceProgress);
    balanceGrid = new QTableWidget(0, 4, autoTab);
    balanceGrid->setObjectName(QStringLiteral("balanceGrid"));
    balanceGrid->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Шаг 1"),
                                            QStringLiteral("Шаг 2"), QStringLiteral("Разница")});
    balanceGrid->verticalHeader()->hide();
    balanceGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    balanceGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    balanceGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    balanceGrid->verticalHeader()->setDefaultSectionSize(20);
    av->addWidget(balanceGrid, 1);
    balanceNote = new QLabel(autoTab);
    balanceNote->setWordWrap(true);
    balanceNote->setStyleSheet(QStringLiteral("color: #b00000"));
    balanceNote->hide();
    av->addWidget(balanceNote);
    connect(balanceButton, &QPushButton::clicked, this, [this] { balanceClicked(); });
    cylinderTabs->addTab(autoTab, QStringLiteral("Автотест"));
    return cylinderTabs;
}

QWidget* Tf_atest::buildSelfLearnPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    auto* text = new QLabel(QStringLiteral("Сброс самообученных значений состава смеси"), page);
    text->setWordWrap(true);
    v->addWidget(text);
    selfLearnButton = new QPushButton(QStringLiteral("Выполнить"), page);
    v->addWidget(selfLearnButton);
    v->addStretch();
    connect(selfLearnButton, &QPushButton::clicked, this, &Tf_atest::selfLearn);
    return page;
}

// ---------------------------------------------------------------------------------------------
// Value pages

void Tf_atest::setValue(ValuePage& p, int value) {
    p.value = ClampTestValue(p.test, value);
    p.display->display(p.value);
    m_engine.setTestCommand(p.test, p.value);
}

void Tf_atest::valueTest(ValuePage& p) {
    // When called inside a pass, the same call is queued to run after it and this one returns. The
    // page is then armed before monitoring(), so if the run cannot be had, the page stays armed
    // but nothing is sent.
    if (m_engine.deferWhileInPass([this, pp = &p] { valueTest(*pp); })) return;
    p.armed = true;
    applyState();
    setValue(p, p.value);
    if (!monitoring()) return;
    m_engine.runActiveTest(p.test, true);
}

bool Tf_atest::monitoring() {
    // A test acts on a running engine whose values the board shows, and the window must say that
    // the ECU streams whenever it does: the main window's run is on before a command goes out.
    // When it is not (stopped meanwhile, or its start refused while another exchange held the
    // link), it is started here; a click that cannot have it sends nothing. A stop served while
    // the stream starts (its waits serve clicks) ends the click as well.
    if (!m_host.stopEnabled) return true; // no main window to show a run
    if (StopActionEnabled()) return true;
    // The engine's stop-request count is taken before the start; if StartMonitoring serves a stop
    // while it waits, the count changes and the click sends nothing.
    const uint32_t asked = m_engine.stopRequests();
    StartMonitoring();
    return StopActionEnabled() && m_engine.stopRequests() == asked;
}

// byUser is false when ResetAllTests calls this after the engine has already ended the tests, so
// no second stop goes out. The value returns to the test's default on the slider, the display and
// the engine's command.
void Tf_atest::valueCancel(ValuePage& p, bool byUser) {
    p.armed = false;
    applyState();
    if (byUser) m_engine.stopActiveTest();
    p.value = ActiveTestByNumber(p.test)->def;
    {
        // Keeps the slider's own signals from reaching this window while its position is set from
        // code.
        const QSignalBlocker block(p.slider);
        p.slider->setValue(p.value);
    }
    setValue(p, p.value);
    clearPageIcons();
}

void Tf_atest::valueSpin(ValuePage& p, int delta) {
    if (m_engine.deferWhileInPass([this, pp = &p, delta] { valueSpin(*pp, delta); })) return;
    // A spin click while a command is still in flight or another exchange holds the link is
    // dropped, not queued. Example: a value of 100 becomes 101, then ClampTestValue keeps it in
    // range.
    if (m_engine.testInFlight() || m_engine.exchangeBusy()) return;
    setValue(p, p.value + delta);
    {
        const QSignalBlocker block(p.slider);
        p.slider->setValue(p.value);
    }
    // An unarmed page only changes the stored value; an armed one re-runs the test with it.
    if (p.armed && monitoring()) m_engine.runActiveTest(p.test, true);
}

void Tf_atest::sliderReleased(ValuePage& p) {
    if (m_engine.deferWhileInPass([this, pp = &p] { sliderReleased(*pp); })) return;
    // Reads the slider's final value, which is why eventFilter queues this call until the slider
    // has handled its own release.
    setValue(p, p.slider->value());
    if (p.armed && monitoring()) m_engine.runActiveTest(p.test, true);
}

bool Tf_atest::eventFilter(QObject* watched, QEvent* event) {
    // Only a watched object that is one of the value sliders is handled; every event still goes on
    // to the base filter unless it is a key event.
    for (ValuePage& p : valuePages) {
        if (!p.slider || watched != p.slider) continue;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            return true; // keys on a slider would send nothing and only confuse: ignored
        if (event->type() == QEvent::MouseButtonRelease) {
            // Let the slider finish its own move first.
            QMetaObject::invokeMethod(
                this, [this, pp = &p] { sliderReleased(*pp); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Switch pages

void Tf_atest::switchTest(int index) {
    // Fans and solenoids stop whatever test runs first. Fans and cylinders also clear the engine's
    // command, and cylinders start from an empty cut mask, so a page always arms from a known
    // state.
    if (m_engine.deferWhileInPass([this, index] { switchTest(index); })) return;
    SwitchPage& p = switchPages[size_t(index)];
    if (index == PageFans || index == PageSolenoid) m_engine.stopActiveTest();
    if (index == PageFans || index == PageCylinders) m_engine.clearTestCommand();
    if (index == PageCylinders) m_engine.setCylinderSwitches(0);
    p.armed = true;
    p.held = false;
    applyState();
    for (TestSwitch* s : p.switches) {
        s->reset();
        // On the cylinder page the colours are swapped because a switch that is on means the
        // cylinder is cut.
        if (index == PageCylinders) s->colour(kRed, kLime);
    }
    // Unlike the value pages, arming only asks the host to start the run and does not check that
    // it started.
    StartMonitoring();
}

void Tf_atest::switchCancel(int index, bool byUser) {
    // Every switch is reset, and the cylinder page also clears the engine's mask so no cut stays
    // behind.
    SwitchPage& p = switchPages[size_t(index)];
    p.armed = false;
    applyState();
    if (byUser) m_engine.stopActiveTest();
    for (TestSwitch* s : p.switches)
        s->reset();
    if (index == PageCylinders) m_engine.setCylinderSwitches(0);
    clearPageIcons();
}

void Tf_atest::switchToggled(int index, int which, bool on) {
    SwitchPage& p = switchPages[size_t(index)];
    TestSwitch* s = p.switches[size_t(which)];
    // The switch is put back at once. The queued replay only acts if the page is still Armed, and
    // it not held or cancelled, when the pass ends; it then sets the switch again and comes back
    // through this method.
    if (m_engine.inPass()) {
        // Served inside a pass's event pumping: the switch waits, the command follows the pass.
        s->setOn(!on);
        m_engine.deferWhileInPass([this, index, which, on] {
            SwitchPage& pg = switchPages[size_t(index)];
            TestSwitch* sw = pg.switches[size_t(which)];
            if (pg.state() != SwitchGroupState::Armed) return;
            sw->setOn(on);
            switchToggled(index, which, on);
        });
        return;
    }
    if (m_engine.testInFlight() || m_engine.exchangeBusy() || !monitoring()) {
        // The command before it is still on its way, or another exchange holds the link.
        s->setOn(!on);
        return;
    }
    // A solenoid toggle sets held, which moves the page to HeldArmed: its box stops taking clicks
    // while its switches stay enabled.
    const int test = p.tests[size_t(which)];
    if (index == PageSolenoid) {
        p.held = true;
        applyState();
    }
    // Solenoids and fans run one at a time, so every other switch on the page is reset before the
    // command for this one goes out.
    if (index == PageSolenoid || index == PageFans) {
        for (size_t i = 0; i < p.switches.size(); ++i)
            if (int(i) != which) p.switches[i]->reset();
    }
    // The command is 1 for on and 0 for off, stored before runActiveTest sends it.
    m_engine.setTestCommand(test, on ? 1 : 0);
    s->colour(kLime, kRed);
    m_engine.runActiveTest(test, true);
}

void Tf_atest::cylinderToggled() {
    SwitchPage& p = switchPages[PageCylinders];
    // Example: with cylinders 1 and 3 on, k is 0 and 2, so the mask is 0b101, or 5.
    uint8_t mask = 0;
    for (size_t k = 0; k < p.switches.size(); ++k)
        if (p.switches[k]->isOn()) mask |= uint8_t(1u << k);
    if (m_engine.inPass()) {
        // The switches show what was sent until the pass is over; then the user's choice goes.
        CylinderSwitchesChanged();
        m_engine.deferWhileInPass([this, mask] {
            SwitchPage& pg = switchPages[PageCylinders];
            if (pg.state() != SwitchGroupState::Armed) return;
            for (size_t k = 0; k < pg.switches.size(); ++k)
                pg.switches[k]->setOn(mask & (1u << k));
            cylinderToggled();
        });
        return;
    }
    if (m_engine.testInFlight() || m_engine.exchangeBusy() || !monitoring()) {
        CylinderSwitchesChanged(); // back to what was sent last
        return;
    }
    m_engine.setCylinderSwitches(mask);
    // The whole mask is stored before sendCylinderTest sends it.
    m_engine.sendCylinderTest(0);
}

// A single action: the command is stored, the test runs once, the header goes idle, the host shows
// the confirmation, and the test is stopped after the message, with no armed state left behind.
void Tf_atest::selfLearn() {
    if (m_engine.deferWhileInPass([this] { selfLearn(); })) return;
    m_engine.setTestCommand(atSelfLearnReset, 0);
    if (!monitoring()) return;
    m_engine.runActiveTest(atSelfLearnReset, true);
    ShowTestIdle();
    if (m_host.message)
        m_host.message(int(QMessageBox::Information), QStringLiteral("Активные тесты"),
                       QStringLiteral("Выполнена операция:\r\n\"Сброс самообучения\""));
    m_engine.stopActiveTest();
}

// ---------------------------------------------------------------------------------------------
// Runner's side

void Tf_atest::setHeader(bool running) {
    // The colour is kept in m_headerColour so that changePage can redraw the header for the new
    // page without losing its running or idle look.
    m_headerColour = running ? RunningHeader : IdleHeader;
    QPalette p = header->palette();
    p.setColor(QPalette::Window, fromBgr(m_headerColour));
    p.setColor(QPalette::WindowText, running ? QColor(Qt::yellow) : QColor(Qt::white));
    header->setPalette(p);
    header->setText(QStringLiteral("Панель: ") + PageCaption(CurrentPage()));
}

void Tf_atest::setPageIcon(int index, int icon) {
    // A page tagged -1 always shows the refused icon, whatever is asked. Otherwise 2 shows the
    // running icon, 1 the refused icon, and any other value none.
    if (pageTag[size_t(index)] == -1) icon = 1;
    pageIcon[size_t(index)] = icon;
    pageButtons[size_t(index)]->setIcon(icon == 2   ? m_runningIcon
                                        : icon == 1 ? m_refusedIcon
                                                    : QIcon());
}

void Tf_atest::clearPageIcons() {
    // Does nothing before a page is current. Pages tagged -1 are skipped, so a refusal mark
    // outlives every later clear.
    if (CurrentPage() < 0) return;
    for (int i = 0; i < PageCount; ++i)
        if (pageTag[size_t(i)] != -1) setPageIcon(i, 0);
}

void Tf_atest::ShowTestRunning() {
    const int page = CurrentPage();
    // A refused page keeps its refused icon instead of the running one, but the header and the LED
    // still show the run.
    if (page >= 0 && pageTag[size_t(page)] != -1) setPageIcon(page, 2);
    setHeader(true);
    if (m_host.setLed) m_host.setLed(true);
}

void Tf_atest::ShowTestIdle() {
    setHeader(false);
    if (m_host.setLed) m_host.setLed(false);
}

void Tf_atest::ShowRefusal(const QString& caption, const QString& text) {
    if (m_host.message) m_host.message(int(QMessageBox::Warning), caption, text);
}

void Tf_atest::MarkActivePageUnsupported() {
    const int page = CurrentPage();
    if (page < 0) return;
    // After the constructor, nothing in this window sets a tag back to 0, so the mark stays for
    // the window's life.
    pageTag[size_t(page)] = -1;
    setPageIcon(page, 1);
}

int Tf_atest::pageOfTest(int number) const {
    // Only the two opening tests map to a page, 2 and 3; any other number gives -1 and is ignored
    // by MarkTestPageUnsupported.
    return number == atAacOpening ? 2 : number == atIacvOpening ? 3 : -1;
}

void Tf_atest::MarkTestPageUnsupported(int number) {
    const int page = pageOfTest(number);
    if (page < 0) return;
    pageTag[size_t(page)] = -1;
    setPageIcon(page, 1);
}

void Tf_atest::SetSolenoidBoxEnabled(bool enabled) {
    // A disabled box sets held, so the table leaves the box unclickable while the switches keep
    // what armed says.
    switchPages[PageSolenoid].held = !enabled;
    applyState();
}

void Tf_atest::SetCylinderBoxEnabled(bool enabled) {
    switchPages[PageCylinders].held = !enabled;
    applyState();
}

void Tf_atest::MaxMinReset() {
    if (m_host.maxMinReset) m_host.maxMinReset();
}

void Tf_atest::ChartToPowerBalanceScale() {
    if (m_host.chartToPowerBalanceScale) m_host.chartToPowerBalanceScale();
}

bool Tf_atest::StopActionEnabled() const {
    // False when the host gave no stop-enabled callback. monitoring() tests the same member first
    // to tell "no main window" from "run stopped".
    return m_host.stopEnabled && m_host.stopEnabled();
}

void Tf_atest::RunStopAction() {
    if (m_host.stop) m_host.stop();
}

void Tf_atest::ResetAllTests() {
    // Whatever ends the tests ends the power balance's run with them: its tick does nothing
    // afterwards, and the button says "Старт" because nothing runs.
    balance.Abort();
    // Each armed page is cancelled with byUser false, because the engine has already ended the
    // tests. The loop runs over PageCount entries of both arrays, which includes the unused slots
    // with their default flags.
    m_balanceRunning = false;
    for (int i = 0; i < PageCount; ++i) {
        ValuePage& v = valuePages[size_t(i)];
        if (v.armed) valueCancel(v, false);
        if (switchPages[size_t(i)].armed) switchCancel(i, false);
    }
    applyState();
    ShowTestIdle();
}

// ---------------------------------------------------------------------------------------------
// Power balance

void Tf_atest::balanceClicked() {
    if (m_engine.deferWhileInPass([this] { balanceClicked(); })) return;
    // The cylinder count is read at every click, so a change of choice applies to the next start.
    // StartStop starts or stops depending on balance's own state.
    balance.Cylinders = choice4->isChecked() ? 4 : 6;
    balance.StartStop();
}

void Tf_atest::StartMonitoring() {
    // Both host callbacks are optional; without them, a click never starts the run.
    if (m_host.startEnabled && m_host.startEnabled() && m_host.start) m_host.start();
}

void Tf_atest::PowerBalanceStarted() {
    m_balanceRunning = true;
    applyState();
    // The grid stays readable while the run fills it: only the user's selection is held off.
    balanceGrid->setSelectionMode(QAbstractItemView::NoSelection);
    balanceNote->hide();
    // Row counting and the weak-cylinder mark start again with each run.
    m_finishedRows = 0;
    m_markedRow = -1;
    showBalanceProgress();
}

void Tf_atest::PowerBalanceFinished() {
    // However the run ended, no page shows a running test any more.
    clearPageIcons();
    balanceGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Selection is allowed again and the first row is made current only if rows exist, so an empty
    // grid gets no current cell.
    if (balanceGrid->rowCount() > 0) balanceGrid->setCurrentCell(0, 0);
    m_balanceRunning = false;
    applyState();
    balanceNote->setText(balance.FailureText);
    // An empty FailureText hides the note, so a clean finish shows only the weak-cylinder line.
    balanceNote->setVisible(!balance.FailureText.isEmpty());
    markWeakestCylinder();
}

void Tf_atest::showBalanceProgress() {
    if (!balance.Running) return;
    // n is the number of rows so far, at least 1. Phase 0 is the measure with all cylinders
    // running; any other phase names the cylinder being cut. Example: three rows, phase 1 and six
    // cylinders give "Цилиндр 3 из 6" with cylinder 3 cut.
    const int n = std::max(1, int(balance.Rows.size()));
    const QString what = balance.Phase == 0 ? QStringLiteral("замер со всеми цилиндрами")
                                            : QStringLiteral("цилиндр %1 отключён").arg(n);
    balanceProgress->setText(
        QStringLiteral("<b>Цилиндр %1 из %2</b>:<br>%3").arg(n).arg(balance.Cylinders).arg(what));
    balanceProgress->show();
}

void Tf_atest::RowFinished(int index) {
    // The count only grows, so a report for an earlier row cannot lower it.
    m_finishedRows = std::max(m_finishedRows, index + 1);
}

void Tf_atest::markWeakestCylinder() {
    // "Разница" is the speed lost when the cylinder is cut: a cylinder that does little work
    // loses the engine little, so the weak one is the row with the smallest difference.
    m_markedRow = -1;
    // Only finished rows that exist in balance.Rows are compared. The test is strictly smaller, so
    // on a tie the first row wins. Example: differences of 120, 80 and 80 mark row 1.
    const int rows = std::min(m_finishedRows, int(balance.Rows.size()));
    for (int r = 0; r < rows; ++r)
        if (m_markedRow < 0 ||
            balance.Rows[size_t(r)].val3 < balance.Rows[size_t(m_markedRow)].val3)
            m_markedRow = r;
    // With no finished row there is nothing to mark, and the progress line is hidden instead of
    // left at its last text.
    if (m_markedRow < 0) {
        balanceProgress->hide();
        return;
    }
    const QString tip = QStringLiteral("Слабый цилиндр: наименьшая разница");
    for (int c = 0; c < balanceGrid->columnCount(); ++c) {
        QTableWidgetItem* item = balanceGrid->item(m_markedRow, c);
        if (!item) continue;
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
        item->setBackground(QColor(255, 214, 170));
        item->setForeground(Qt::black);
        item->setToolTip(tip);
    }
    const PowerBalanceRow& row = balance.Rows[size_t(m_markedRow)];
    // Two short lines: the panel beside the board is narrow.
    balanceProgress->setText(
        QStringLiteral("Слабый цилиндр:<br><b>цилиндр %1</b>, разница %2 об/мин")
            .arg(row.step)
            .arg(row.val3));
    balanceProgress->show();
}

void Tf_atest::CylinderSwitchesChanged() {
    const SwitchPage& p = switchPages[PageCylinders];
    for (size_t k = 0; k < p.switches.size(); ++k) {
        // Mirrors the engine's last-sent mask. An all-zero mask resets every switch; otherwise
        // each switch is set on or off by its bit, and the ones that are on get the cut colours.
        const bool on = m_engine.activeTests().CylinderSwitches & (1u << k);
        if (!on && m_engine.activeTests().CylinderSwitches == 0)
            p.switches[k]->reset();
        else
            p.switches[k]->setOn(on);
        if (on) p.switches[k]->colour(kRed, kLime);
    }
}

void Tf_atest::RowsChanged() {
    // The grid is resized to the rows, and existing items are reused so only their text changes on
    // each update.
    balanceGrid->setRowCount(int(balance.Rows.size()));
    for (int r = 0; r < int(balance.Rows.size()); ++r) {
        const PowerBalanceRow& row = balance.Rows[size_t(r)];
        const QString cells[4] = {row.step, QString::number(row.val1), QString::number(row.val2),
                                  QString::number(row.val3)};
        for (int c = 0; c < 4; ++c) {
            QTableWidgetItem* item = balanceGrid->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(Qt::AlignCenter);
                balanceGrid->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
    if (!balance.Rows.empty()) {
        // Follow the row being measured without selecting it, so its numbers stay readable.
        balanceGrid->scrollToItem(balanceGrid->item(int(balance.Rows.size()) - 1, 0));
    }
    showBalanceProgress();
}

// ---------------------------------------------------------------------------------------------
// Pages

void Tf_atest::changePage(int index) {
    // The hold object lives until this method returns, so it covers the stop, the stack switch and
    // the scheme load.
    const auto hold = m_engine.holdFrames();
    m_engine.stopActiveTest();
    // Any test that is running, and everything the host can stop, ends before another page is
    // shown.
    if (m_host.stopAll) m_host.stopAll();
    pages->setCurrentIndex(index);
    for (int i = 0; i < PageCount; ++i)
        pageButtons[size_t(i)]->setChecked(i == index);
    // The header keeps its running or idle colour and takes the new page's caption.
    setHeader(m_headerColour == RunningHeader);
    // Example: page 6 loads schemeDir followed by "at_solenoid.ipa".
    if (m_host.loadScheme) m_host.loadScheme(m_host.schemeDir + PageScheme(index));
    clearPageIcons();
}

bool Tf_atest::SelectPage(int index) {
    // Refuses before the first show, once closing has begun, and for any index outside the ten
    // pages.
    if (!WindowShown || WindowClosing || index < 0 || index >= PageCount) return false;
    changePage(index);
    return true;
}

void Tf_atest::ShowFirstPage() {
    SelectPage(0);
}

void Tf_atest::SetInitialFont(const QFont& font, int) {
    setFont(font);
}

void Tf_atest::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show selects page 0; later shows keep the page that was left.
    if (WindowShown) return;
    WindowShown = true;
    SelectPage(0);
}

void Tf_atest::closeEvent(QCloseEvent* event) {
    // Set before the base handler runs, so no page change starts while the window closes.
    WindowClosing = true;
    QWidget::closeEvent(event);
}
