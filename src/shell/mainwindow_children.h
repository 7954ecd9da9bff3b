#pragma once
// Ownership: the main window owns each child window object, alone, through a std::unique_ptr,
// and destroys them all itself at shut-down, before its own widgets go. A child window's
// widget() dies with the child window object: either the object is that widget, or it deletes
// the widget in its destructor. The Qt parent a widget is given (the main window, a host panel,
// the browser's dock) only places it on screen and never deletes it first. Widgets a child window
// makes inside its widget belong to that widget.
//
// The windows the main window docks and drives: board window, data log window, scheme and
// log-field browser, fault-code window, active-test window. The main window only talks to them
// through these interfaces, so each of them can land on its own; until a real one exists the
// main window shows a quiet placeholder that accepts every call and does nothing. A window that
// consumes decoded frames registers its own feeds with the session's frame processor for its
// lifetime, so a window that is gone is never fed.

#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class KametSession;
class TPnlColor;

// The board window (f_panel), by role. Each caller sees the part it needs: a run the stream
// side, the colour options window the theme, the browser and the test pages the scheme; the main
// window holds the whole window.

// What a run asks of the board and its chart.
class IBoardRun {
  public:
    virtual ~IBoardRun() = default;
    // Before the frame is laid out: select what the board and the chart show.
    virtual void MarkNeeds() = 0;
    // The layout is final: what did not fit leaves the board.
    virtual void EnforceRegisterLimit() = 0;
    virtual void StartDisplay() = 0;
    virtual void StopDisplay() = 0;
    virtual void MaxMinReset() = 0;
    // A cylinder-cut step of the power balance begins: the chart starts empty on its reset
    // scale, where the first Y axis spans the idle engine speed.
    virtual void ChartToPowerBalanceScale() = 0;
};

// The board's colour theme, for the theme actions and the colour options window.
class IBoardTheme {
  public:
    virtual ~IBoardTheme() = default;
    virtual int Theme() const = 0;
    virtual void SetTheme(int theme) = 0; // Theme := n and SaveThemeNumber
    // Loads theme n (-1: the saved one) and shows it.
    virtual void ApplyTheme(int theme) = 0;
    // The theme object itself, for the colour options window; null: nothing to edit.
    virtual TPnlColor* Colors() = 0;
    // Applies the theme's current colours to the board and the chart.
    virtual void ApplyThemeColours() = 0;
    // While the colour options window is open: every gauge shows its maximum pointer at its
    // maximum and its minimum pointer at its minimum, so both colours can be judged.
    virtual void ShowMaxMinPointersAtLimits() = 0;
    // The colour options window has closed: the pointers show the recorded extremes again.
    virtual void EndMaxMinPointersAtLimits() = 0;
};

// The scheme on the board, for the browser, the test pages and the design commands.
class IBoardScheme {
  public:
    virtual ~IBoardScheme() = default;
    // Loads a scheme file onto the board (the browser's scheme tree and the test pages call it).
    virtual void LoadSchemeFile(const QString& path) = 0;
    virtual void SaveSchemeFile() = 0;
    // Before the scheme is replaced or the program closes. With changes it asks "Сохранить
    // панель?": Да saves them, Нет lets them go; false when the user chose Отмена.
    virtual bool ConfirmLeaveScheme() = 0;
    virtual void RemoveAllPanels() = 0;
    virtual void AddPanelAtCentre(int kind) = 0;
    // The panel kinds' menu, rebuilt for the profile.
    virtual void BuildKindMenu() = 0;
};

// The whole board window, as the main window holds it.
class IBoardWindow : public IBoardRun, public IBoardTheme, public IBoardScheme {
  public:
    ~IBoardWindow() override = default;
    virtual QWidget* widget() = 0;
    // Shows or hides the chart; returns whether it is shown now.
    virtual bool PlotView() = 0;
    virtual void RefreshAfterConnect() = 0;
    // The board's tab shows (repaints are wasted otherwise).
    virtual void SetBoardVisible(bool visible) = 0;
    // The program is closing: nothing is drawn or asked any more.
    virtual void SetDestroying() = 0;
    virtual void SetSuspended(bool flag) = 0;
    // While monitoring, the board is drawn scaled to fill the room it has (design mode: 1:1).
    virtual void SetFitToWindow(bool on) = 0;
};

// A board that accepts every request and drops it: the stand-in board's base, and the base of
// a test's board that records a few calls only.
class QuietBoardWindow : public IBoardWindow {
  public:
    void MarkNeeds() override {}
    void EnforceRegisterLimit() override {}
    void StartDisplay() override {}
    void StopDisplay() override {}
    void MaxMinReset() override {}
    void ChartToPowerBalanceScale() override {}
    int Theme() const override { return 1; }
    void SetTheme(int) override {}
    void ApplyTheme(int) override {}
    TPnlColor* Colors() override { return nullptr; }
    void ApplyThemeColours() override {}
    void ShowMaxMinPointersAtLimits() override {}
    void EndMaxMinPointersAtLimits() override {}
    void LoadSchemeFile(const QString&) override {}
    void SaveSchemeFile() override {}
    bool ConfirmLeaveScheme() override { return true; }
    void RemoveAllPanels() override {}
    void AddPanelAtCentre(int) override {}
    void BuildKindMenu() override {}
    bool PlotView() override { return false; }
    void RefreshAfterConnect() override {}
    void SetBoardVisible(bool) override {}
    void SetDestroying() override {}
    void SetSuspended(bool) override {}
    void SetFitToWindow(bool) override {}
};

// The data log window (f_log).
class ILogWindow {
  public:
    virtual ~ILogWindow() = default;
    virtual QWidget* widget() = 0;
    virtual void StartLogClock() {}
    virtual void FinishLog() {}
    virtual void SaveLog() {}   // actSaveLog
    virtual void LogSaveAs() {} // actLogSaveAs
    virtual void ReadLog() {}   // actReadLog
    virtual int RowCount() const { return 0; }
    // The main window leaves the log's files free (no run of its own holds them); the window
    // sets actSaveLog, actLogSaveAs, actDeleteUp and actDeleteDown from this and its rows.
    virtual void SetFileActionsEnabled(bool /*enabled*/) {}
    virtual void AttachGrid() {}
    virtual void DetachGrid() {}
    virtual bool GridAttached() const { return false; }
    virtual void SetInfoLine(const QString& /*text*/) {}
    virtual void ApplyFont(const QFont& /*font*/, int /*charset*/) {}
    virtual void PrepareLog() {}
};

// The scheme and log-field browser (f_look), a dockable tool window.
class ILookWindow {
  public:
    virtual ~ILookWindow() = default;
    virtual QWidget* widget() = 0;
    virtual void RebuildSchemes() {}
    virtual void SelectScheme(const QString& /*name*/) {}
    virtual void RebuildLogFields(bool /*supportedOnly*/) {}
    virtual void RebuildInstruments(bool /*supportedOnly*/) {}
    // Navigation pane page by caption: "Дизайнер", "Протокол".
    virtual void ShowPage(const QString& /*caption*/) {}
    virtual QString CurrentScheme() const = 0;
    virtual void SetCurrentScheme(const QString& name) = 0;
    virtual int NavTheme() const = 0;
    virtual void SetNavTheme(int theme) = 0;
    virtual int LogFieldNodeCount() const { return 0; }
    // The parameter kinds of the log-field tree in tree order (the data log's column order).
    virtual std::vector<int> LogFieldKinds() const { return {}; }
    // The name to keep as Scheme\FileName: the current scheme, unless that is a test scheme.
    virtual QString SchemeSetting() const { return CurrentScheme(); }
    virtual void ApplyFont(const QFont& /*font*/, int /*charset*/) {}
};

// The fault-code window (f_Diagnostic), created on the first show of its tab.
class IDiagnosticWindow {
  public:
    virtual ~IDiagnosticWindow() = default;
    virtual QWidget* widget() = 0;
    virtual void Refresh() {} // actErrorGetList
    virtual void Clear() {}   // actErrorClear
    virtual void SetActionsEnabled(bool /*enabled*/) {}
    virtual void HidePageMap() {}
    virtual void SetGridFont(const QFont& /*font*/, int /*charset*/) {}
};

// The active-test window (f_atest), created when test mode is first entered.
class IActiveTestWindow {
  public:
    virtual ~IActiveTestWindow() = default;
    virtual QWidget* widget() = 0;
    virtual void StopActiveTest() {}
    virtual void ResetAllTests() {}
    virtual bool TestPending() const { return false; }
    virtual bool AutoRunning() const { return false; }
    // Switch the navigation pane to page 0 and prepare that page's test, also when page 0 is
    // already the active page.
    virtual void ShowFirstPage() {}
    virtual void SetInitialFont(const QFont& /*font*/, int /*charset*/) {}
};

// How the main window creates its child windows. Every member may be left empty: the main
// window then uses a placeholder. Tests put fakes here.
struct ChildWindowFactory {
    std::function<std::unique_ptr<IBoardWindow>(KametSession&, QWidget* parent)> board;
    std::function<std::unique_ptr<ILogWindow>(KametSession&, QWidget* parent)> log;
    std::function<std::unique_ptr<ILookWindow>(KametSession&, QWidget* parent)> look;
    std::function<std::unique_ptr<IDiagnosticWindow>(KametSession&, QWidget* parent)> diagnostic;
    std::function<std::unique_ptr<IActiveTestWindow>(KametSession&, QWidget* parent)> activeTest;
};

// Placeholders used until the real windows are built.
std::unique_ptr<IBoardWindow> MakePlaceholderBoard(QWidget* parent);
std::unique_ptr<ILogWindow> MakePlaceholderLog(QWidget* parent);
std::unique_ptr<ILookWindow> MakePlaceholderLook(QWidget* parent);
std::unique_ptr<IDiagnosticWindow> MakePlaceholderDiagnostic(QWidget* parent);
std::unique_ptr<IActiveTestWindow> MakePlaceholderActiveTest(QWidget* parent);
