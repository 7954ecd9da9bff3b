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

// What the window needs of the main window.
struct DiagnosticHost {
    QString remarkFile; // SystemDir + "error_code.mem"
    std::function<bool()> testModeOn;
    std::function<void()> stopActiveTest;
    std::function<bool()> stopActionEnabled;
    std::function<void()> runStop;
    // The main window's twins of the read and clear actions.
    std::function<void(bool)> setMainActionsEnabled;
    // Says a problem with the remark file where the user sees it (the status log).
    std::function<void(const QString&)> warn;
};

class Tf_Diagnostic final : public QWidget, public IDiagnosticWindow {
    Q_OBJECT
  public:
    Tf_Diagnostic(KametEngine& engine, DiagnosticHost host, QWidget* parent = nullptr);
    ~Tf_Diagnostic() override;

    QWidget* widget() override { return this; }
    void Refresh() override; // actErrorGetList
    void Clear() override;   // actErrorClear
    void SetActionsEnabled(bool enabled) override;
    void HidePageMap() override {}
    void SetGridFont(const QFont& font, int charset) override;

    // Saves the remark table when it has changed; a failure is said once.
    void SaveRemarks();

    QAction* actErrorGetList = nullptr;
    QAction* actErrorClear = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QTableWidget* list = nullptr;
    kamet::RemarkTable& remarks() { return m_remarks; }

  private:
    void showResult(const FaultReadResult& r);

    KametEngine& m_engine;
    DiagnosticHost m_host;
    kamet::RemarkTable m_remarks;
    bool m_busy = false;
    bool m_saveFailureSaid = false;
};
