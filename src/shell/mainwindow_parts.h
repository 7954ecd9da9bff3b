#pragma once
// The shell pieces the main window is built from (status log, settings inspector, status bar,
// wait window, settings storage, dialogs) and the adapters that hand the engine's seams to the
// windows. Kept apart from Tf_Kamet so the window's behaviour reads as the algorithm it is.

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QFontDialog;
class KametEngine;
class Tf_Kamet;

// Whether a saved window geometry would fit on one of the screens as they are now.
bool geometryFitsScreens(const QByteArray& geometry);

class ShellParts {
  public:
    explicit ShellParts(Tf_Kamet& window);
    ~ShellParts();

    // Creates the status log, the inspector and the status bar inside the window's tabs.
    void build();
    // Points the session's seams at the windows.
    void wireEngine(KametEngine& engine);

    // Folders and settings
    void createFolders(const QString& programDir);
    void readFont(QFont& font, int& charset);
    void storeFont(const QFont& font, int charset);
    void readSettings();
    void writeSettings();
    // Status lines naming the settings files that cannot be read or saved (empty: all can).
    QStringList settingsWarning() const;
    void loadDockLayout();
    void saveDockLayout();
    QString getLogDir();
    QString getLogName();
    // View\Tracking: the chart's smooth scrolling, kept across runs.
    bool tracking() const;
    void setTracking(bool on);
    bool fitBoard() const;
    void setFitBoard(bool on);

    // Inspector rows
    QString rowText(const QString& row) const;
    void setRowText(const QString& row, const QString& text);
    void setRowReadOnly(const QString& row, bool readOnly);
    void postPendingEdit();
    // The value being picked in the row "Тип" right now.
    QString typeEditorText() const;

    // Status log, status bar, wait window
    void addStatusLine(const QString& text, int plainPrefix);
    // Clears the status log; warnings given with addLastingStatusLine come back at once.
    void clearStatus();
    // A status line that survives the clearing at every connect (settings that cannot be
    // saved must stay in view).
    void addLastingStatusLine(const QString& text);
    void restoreLastingLines();
    void setPortPanel(const QString& text);
    void setLedVisible(bool visible);
    void setLedActive(bool active);
    void showWait(const QString& text);
    void showSearch(const QString& port, int attempt);
    void closeWait();

    // Actions' look
    void syncProfileActions(int profile);
    QIcon addButtonIcon(int kind) const;
    void applyBarFont(const QFont& font);
    void addApplyButton(QFontDialog& dialog, std::function<void()> apply);
    // Offers only the sizes smallest..largest in the font dialog.
    void limitFontSizes(QFontDialog& dialog, int smallest, int largest);

    // Dialogs and holders of other issues
    void showAbout();
    bool showColourOptions(); // true: closed with OK
    // Exchange report: the recorder exists with the window, its holder on first use.
    void initExchangeReport(const QString& rawPath);
    bool bugReportHolderExists() const;
    bool createBugReportHolder(); // false: the error dialog was shown
    bool startExchangeReport();   // true: recording now
    void stopExchangeReport(bool quiet);
    void uninstallHandlers();

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};
