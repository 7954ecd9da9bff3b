#pragma once
// Tf_log: the data log window on the "Протокол" tab. Records the stream into the compact log
// table, shows it in a read-only grid (attached only while the tab shows, so recording on other
// tabs repaints nothing), saves it as CSV, opens saved logs and trims rows.

#include "datalog/core/logrecorder.h"
#include "protocol/feeds.h"
#include "shell/mainwindow_children.h"

#include <QWidget>
#include <functional>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QMenu;
class QTableView;
class LogTableModel;

// What the log window is doing, as far as its actions care. One table (logStateRow) says which
// actions each state allows; the window derives its state from its own recording and rows and
// from whether the main window leaves the log's files free (SetFileActionsEnabled).
enum class LogState {
    Empty,     // no rows: nothing to save or trim
    Rows,      // rows in the table, free to save, trim or replace by an opened log
    Recording, // a run records into the table: nothing may replace or write it meanwhile
    Held,      // the main window holds the log's files (a run that is not recorded here)
};

struct LogStateRow {
    bool save;       // actSaveLog
    bool saveAs;     // actLogSaveAs
    bool read;       // actReadLog, and a click on the window
    bool deleteUp;   // actDeleteUp
    bool deleteDown; // actDeleteDown
};
const LogStateRow& logStateRow(LogState state);

// What the log window needs from the main window.
struct LogWindowHost {
    std::function<bool()> isLogEnabled;                       // IsLogEnabled
    std::function<QString()> logDir;                          // GetLogDir
    std::function<QString()> logName;                         // GetLogName
    std::function<QString(const QString& row)> rowText;       // settings rows by name
    std::function<std::vector<int>()> logFieldKinds;          // the log-field tree, in order
    std::function<void(const QString&, const QString&)> warn; // caption, text
    std::function<void()> enableLogging; // "Запускать протокол" := on
    // A termination signal waits to be served: a long log read gives up so it can be.
    std::function<bool()> interrupted;
};

class Tf_log final : public QWidget, public ILogWindow {
    Q_OBJECT
  public:
    Tf_log(KametSession& session, LogWindowHost host, QWidget* parent = nullptr);
    ~Tf_log() override;

    // ILogWindow
    QWidget* widget() override { return this; }
    void StartLogClock() override;
    void FinishLog() override;
    void SaveLog() override;
    void LogSaveAs() override;
    void ReadLog() override;
    int RowCount() const override;
    // Whether the main window leaves the log's files free now.
    void SetFileActionsEnabled(bool enabled) override;
    LogState state() const { return m_state; }
    void AttachGrid() override;
    void DetachGrid() override;
    bool GridAttached() const override;
    void SetInfoLine(const QString& text) override;
    void ApplyFont(const QFont& font, int charset) override;
    void PrepareLog() override;

    // The file actions once the user has picked a name.
    void LogSaveAsTo(const QString& chosen);
    void ReadLogFrom(const QString& path);
    void DeleteUp();   // actDeleteUp
    void DeleteDown(); // actDeleteDown
    void AppendLogRow();
    // The log cadence fed by the frame processor.
    LogFeed& logFeed();

    // The file dialogs; tests replace them. Empty result: cancelled.
    using FileDialog = std::function<QString(QWidget* parent, bool save, const QString& dir,
                                             const QString& proposed)>;
    static void SetFileDialog(FileDialog dialog);

    kamet::LogRecorder& recorder() { return m_rec; }
    QTableView* grid() const { return m_grid; }
    QLabel* infoLine() const { return m_info; }
    // Offered next to the info line while logging is off.
    QPushButton* enableButton() const { return m_enable; }
    QMenu* popupMenu() const { return m_popup; }
    QAction *actSaveLog, *actLogSaveAs, *actReadLog, *actDeleteUp, *actDeleteDown;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    class Consumer;
    kamet::LogSeparators separators() const;
    void afterSave(bool ok, const QString& error);
    void reloadGrid();
    void updateEnableOffer();
    LogState deriveState() const;
    // The one place the window's actions are set.
    void applyState();

    KametSession& m_s;
    LogWindowHost m_host;
    kamet::LogRecorder m_rec;
    std::unique_ptr<Consumer> m_consumer; // the log cadence, registered while the window lives
    QLabel* m_info = nullptr;
    QPushButton* m_enable = nullptr;
    QTableView* m_grid = nullptr;
    LogTableModel* m_model = nullptr;
    QMenu* m_popup = nullptr;
    bool m_attached = false;
    // The table holds a recording of this run (not an opened file), so frames may add rows.
    bool m_recording = false;
    // The recording has not been written yet: a log already under its name is kept aside first.
    bool m_keepPrevious = false;
    // From the start of a run's log clock to the end of its log.
    bool m_logging = false;
    bool m_filesAllowed = true; // alone, the window's files are free
    LogState m_state = LogState::Empty;
};
