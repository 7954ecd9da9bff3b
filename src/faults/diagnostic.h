#pragma once
// Tf_Diagnostic: the "Диагностика" tab. Reads the ECU's stored fault codes and lists them with
// the engine starts since each was stored and the remark from the remark table; clears them on
// request. Codes it has never met are added to the remark table, which is saved when the window
// goes away.

#include "shell/mainwindow_children.h"
#include "storage/remarks.h"

#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QTableWidget;
class KametEngine;
struct FaultReadResult;

// What the window is doing, as far as its actions care. One table (diagnosticStateRow) says
// which actions each state allows; the window derives its state from what the main window
// allows (SetActionsEnabled), its own read or clear and whether a list is on screen.
enum class DiagnosticState {
    Held,      // the main window keeps the ECU from being asked (no ECU, a run, an exchange)
    HeldCodes, // the same, with a list on screen that can still be copied and saved
    Empty,     // the ECU may be asked; nothing listed
    Codes,     // the ECU may be asked; a list on screen
    Busy,      // this window's own read or clear holds the link
};

struct DiagnosticStateRow {
    bool read;  // actErrorGetList
    bool clear; // actErrorClear
    bool copy;  // actCopy
    bool save;  // actSave
};
const DiagnosticStateRow& diagnosticStateRow(DiagnosticState state);

// What the window needs of the main window.
struct DiagnosticHost {
    QString remarkFile; // SystemDir + "error_code.mem"
    // Test mode is on: a test is stopped before the codes are read.
    std::function<bool()> testModeOn;
    std::function<void()> stopActiveTest;
    // A run streams: it is stopped before the codes are read.
    std::function<bool()> runGoing;
    std::function<void()> runStop;
    // This window's read or clear holds the link (true) or has let it go (false); the main
    // window shows an exchange meanwhile, which keeps every other exchange back.
    std::function<void(bool)> exchangeChanged;
    // Says a problem with the remark file where the user sees it (the status log).
    std::function<void(const QString&)> statusWarn;
    // Asks before the ECU's codes are wiped; true: go on. Empty: a question box.
    std::function<bool(const QString& caption, const QString& text)> confirm;
    // The file the list is saved to; empty: the save dialog. An empty answer saves nothing.
    std::function<QString(const QString& suggested)> askSaveFile;
    // Folder the save dialog starts in (the log folder).
    QString saveDir;
    // Says why a save failed; empty: a warning box.
    std::function<void(const QString& caption, const QString& text)> warn;
};

class Tf_Diagnostic final : public QWidget, public IDiagnosticWindow {
    Q_OBJECT
  public:
    Tf_Diagnostic(KametEngine& engine, DiagnosticHost host, QWidget* parent = nullptr);
    ~Tf_Diagnostic() override;

    QWidget* widget() override { return this; }
    void Refresh() override; // actErrorGetList
    void Clear() override;   // actErrorClear
    // Whether the main window lets the ECU's codes be read and cleared now.
    void SetActionsEnabled(bool enabled) override;
    DiagnosticState state() const { return m_state; }
    void HidePageMap() override {}
    void SetGridFont(const QFont& font, int charset) override;

    // Saves the remark table when it has changed; a failure is said once.
    void SaveRemarks();

    // The list as shown, one line per code as kamet-cli dtc prints it; the A/T title when the
    // A/T ECU was read; empty before a read.
    QString CodesText() const;
    void CopyCodes();
    // Writes CodesText to a file (UTF-8); false with a message when that fails.
    bool SaveCodes(const QString& path);
    void SaveCodesAs();

    QAction* actErrorGetList = nullptr;
    QAction* actErrorClear = nullptr;
    QAction* actCopy = nullptr;
    QAction* actSave = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QTableWidget* list = nullptr;
    kamet::RemarkTable& remarks() { return m_remarks; }

  private:
    void showResult(const FaultReadResult& r);
    DiagnosticState deriveState() const;
    // The one place the window's actions are set.
    void applyState();
    void setBusy(bool busy);

    KametEngine& m_engine;
    DiagnosticHost m_host;
    kamet::RemarkTable m_remarks;
    bool m_busy = false;
    bool m_allowed = true; // what the main window allows; alone, the window asks freely
    DiagnosticState m_state = DiagnosticState::Empty;
    bool m_saveFailureSaid = false;
    QString m_atTitle; // the A/T ECU's one-line answer, when that was read
};
