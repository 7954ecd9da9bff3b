#pragma once
// Tf_atest: the active-test window. Ten pages, one per test or group of tests, each with its own
// instrument-board scheme; the engine's test commands and the automatic power balance do the
// talking to the ECU, this window gives them controls and shows their state.

#include "link/engine.h"
#include "protocol/activetest.h"
#include "protocol/feeds.h"
#include "protocol/powerbalance.h"
#include "protocol/session.h"
#include "shell/mainwindow_children.h"

#include <QIcon>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLCDNumber;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QToolButton;
class TestSwitch;

// What a switch group (solenoids, fans, the cylinders' manual cut) is doing. Armed: its test
// button is down, so its switches send. Held: a command of the group is on its way, or the
// power balance's cut is; the group waits for the engine to free it again.
enum class SwitchGroupState { Off, Armed, HeldOff, HeldArmed };
struct SwitchGroupRow {
    bool box;      // the group box
    bool switches; // every switch in it
};
const SwitchGroupRow& switchGroupRow(SwitchGroupState state);

// What the cylinder page's automatic test is doing.
enum class BalanceState {
    Idle,   // nothing runs: the cylinder count may be chosen, both tabs reachable
    Manual, // the manual cut is armed: its tab stays until it is cancelled
    Running // the power balance runs
};
struct BalanceRow {
    bool cylinderChoice; // the 4 / 6 choice
    bool tabs;           // the tab bar (manual / automatic)
    bool startCaption;   // the button says "Старт" (else "Стоп")
};
const BalanceRow& balanceRow(BalanceState state);

// What the window needs of the main window.
struct ActiveTestWindowHost {
    QString schemeDir; // SystemDir + "scheme_test/"
    // The main window may start a run now / one runs.
    std::function<bool()> startEnabled;
    std::function<void()> start;
    std::function<void()> stopAll;
    std::function<bool()> stopEnabled;
    std::function<void()> stop;
    std::function<void(const QString& path)> loadScheme;
    std::function<void()> maxMinReset;
    std::function<void()> chartToPowerBalanceScale;
    std::function<void(bool lit)> setLed;
    // icon: QMessageBox::Icon
    std::function<void(int icon, const QString& caption, const QString& text)> message;
};

class Tf_atest final : public QWidget, public IActiveTestWindow, public IPowerBalanceHost {
    Q_OBJECT
  public:
    static constexpr int PageCount = 10;
    static constexpr uint32_t RunningHeader = 255;  // red, 0x00BBGGRR
    static constexpr uint32_t IdleHeader = 8684164; // grey

    Tf_atest(KametEngine& engine, ActiveTestWindowHost host, QWidget* parent = nullptr);
    ~Tf_atest() override;

    // IActiveTestWindow
    QWidget* widget() override { return this; }
    void StopActiveTest() override { m_engine.stopActiveTest(); }
    void ResetAllTests() override;
    bool TestPending() const override { return m_engine.activeTests().TestPending; }
    bool AutoRunning() const override { return balance.AutoRunning; }
    void ShowFirstPage() override;
    void SetInitialFont(const QFont& font, int charset) override;

    // What the window does with the engine's active-test signals.
    void ShowTestRunning();
    void ShowTestIdle();
    void ShowRefusal(const QString& caption, const QString& text);
    void MarkActivePageUnsupported();
    void MarkTestPageUnsupported(int number);
    void SetSolenoidBoxEnabled(bool enabled);
    void SetCylinderBoxEnabled(bool enabled);
    void MaxMinReset();
    void ChartToPowerBalanceScale();
    bool StopActionEnabled() const;
    void RunStopAction();

    // IPowerBalanceHost
    void StartMonitoring() override;
    void PowerBalanceStarted() override;
    void PowerBalanceFinished() override;
    void CylinderSwitchesChanged() override;
    void RowsChanged() override;
    void RowFinished(int index) override;

    // The finished row of the weak cylinder, the smallest "Разница" (marked at the end of a run),
    // or -1.
    int MarkedBalanceRow() const { return m_markedRow; }

    // Selects a page the way its button does; false when the change is refused.
    bool SelectPage(int index);
    int CurrentPage() const;
    static QString PageCaption(int index);
    static QString PageScheme(int index);

    PowerBalance balance;

    // Controls, for the main window's tests and screenshots.
    struct ValuePage {
        int test = 0;
        QPushButton* testButton = nullptr;
        QPushButton* cancelButton = nullptr;
        QSlider* slider = nullptr;
        QLCDNumber* display = nullptr;
        QToolButton* up = nullptr;
        QToolButton* down = nullptr;
        int value = 0;
        bool armed = false; // "Тестировать" is down: a new value is sent at once
    };
    struct SwitchPage {
        QPushButton* testButton = nullptr;
        QPushButton* cancelButton = nullptr;
        QWidget* box = nullptr;
        std::vector<TestSwitch*> switches;
        std::vector<int> tests;
        bool armed = false;
        bool held = false;
        SwitchGroupState state() const;
    };
    std::array<ValuePage, PageCount> valuePages{};   // used at 0, 1, 2, 3, 7
    std::array<SwitchPage, PageCount> switchPages{}; // used at 4, 5, 6, 8
    QLabel* header = nullptr;
    QStackedWidget* pages = nullptr;
    std::array<QToolButton*, PageCount> pageButtons{};
    std::array<int, PageCount> pageIcon{}; // 0 none, 1 refused, 2 running
    std::array<int, PageCount> pageTag{};  // -1: the ECU refused the page's test
    QTabWidget* cylinderTabs = nullptr;
    QPushButton* balanceButton = nullptr;
    QGroupBox* cylinderChoice = nullptr;
    QRadioButton* choice4 = nullptr;
    QRadioButton* choice6 = nullptr;
    QTableWidget* balanceGrid = nullptr;
    QLabel* balanceNote = nullptr;
    QLabel* balanceProgress = nullptr; // "Цилиндр n из N" while the balance runs
    QPushButton* selfLearnButton = nullptr;
    bool WindowShown = false;
    bool WindowClosing = false;
    uint32_t headerColour() const { return m_headerColour; }
    BalanceState balanceState() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Frames;
    friend class Frames;
    QWidget* buildValuePage(int index, int test);
    QWidget* buildSwitchPage(int index, const QStringList& captions, const std::vector<int>& tests,
                             const QString& groupTitle);
    QWidget* buildCylinderPage();
    QWidget* buildSelfLearnPage();
    QWidget* buttonsRow(QPushButton*& test, QPushButton*& cancel);
    void setValue(ValuePage& p, int value);
    void valueTest(ValuePage& p);
    void valueCancel(ValuePage& p, bool byUser);
    void valueSpin(ValuePage& p, int delta);
    void sliderReleased(ValuePage& p);
    void switchTest(int index);
    void switchCancel(int index, bool byUser);
    void switchToggled(int index, int which, bool on);
    void cylinderToggled();
    void selfLearn();
    void balanceClicked();
    // The main window's run is on (started here when it is not); false: send nothing.
    bool monitoring();
    void clearPageIcons();
    void setPageIcon(int index, int icon);
    void wireEngine();
    void setHeader(bool running);
    void changePage(int index);
    int pageOfTest(int number) const;
    // The one place the pages' switch groups and the balance controls are set.
    void applyState();

    // The runner and the power balance as the frame processor's active-test feed sees them.
    class Frames final : public IActiveTestSink {
      public:
        explicit Frames(Tf_atest& w) : m_w(w), feed(w.m_engine.consumerSession().frames, *this) {}
        bool AutoRunning() const override { return m_w.balance.AutoRunning; }
        void PowerBalanceSample() override { m_w.balance.PowerBalanceSample(); }
        bool TestPending() const override { return m_w.m_engine.activeTests().TestPending; }
        void ActiveTestAfterFrame() override { m_w.m_engine.activeTestAfterFrame(); }

      private:
        Tf_atest& m_w;

      public:
        ActiveTestFeed feed;
    };

    KametEngine& m_engine;
    ActiveTestWindowHost m_host;
    Frames m_frames{*this};
    uint32_t m_headerColour = IdleHeader;
    int m_finishedRows = 0; // rows of this run with both averages
    int m_markedRow = -1;
    bool m_balanceRunning = false;
    void showBalanceProgress();
    void markWeakestCylinder();
    QIcon m_runningIcon, m_refusedIcon;
};
