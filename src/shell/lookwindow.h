#pragma once
// Tf_look: the scheme and log-field browser, docked beside the tabs. Page "Дизайнер": the board
// schemes of the profile and the instruments to drag onto the board; page "Протокол": the
// log-field tree whose ticks choose the data log's columns (kept in log.ini).

#include "shell/mainwindow_children.h"
#include "storage/folders.h"
#include "storage/xmlstorage.h"

#include <QTreeWidget>
#include <QWidget>
#include <functional>

class QTabWidget;
class QToolButton;

struct LookWindowHost {
    std::function<IBoardScheme*()> board;
    kamet::WorkingFolders folders;     // log.ini, the supplied and the user's schemes
    std::function<void()> showMonitor; // actViewMonitor
};

// The instrument tree: a drag source whose payload is the parameter kind.
class InstrumentTree : public QTreeWidget {
    Q_OBJECT
  public:
    using QTreeWidget::QTreeWidget;
    static QString mimeType() { return QStringLiteral("application/x-kamet-kind"); }

  protected:
    QStringList mimeTypes() const override { return {mimeType()}; }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
};

// The log-field tree: ticks toggle on the tick box, by double-click, and by a bare space.
class LogFieldTree final : public QTreeWidget {
    Q_OBJECT
  public:
    using QTreeWidget::QTreeWidget;
    // Where the node's tick box is drawn, in viewport coordinates.
    QRect checkBoxRect(QTreeWidgetItem* item) const;
  signals:
    void toggleRequested(QTreeWidgetItem* item);

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

class Tf_look final : public QWidget, public ILookWindow {
    Q_OBJECT
  public:
    static constexpr int KindRole = Qt::UserRole + 1;
    static constexpr int PathRole = Qt::UserRole + 2;
    static constexpr int OriginRole = Qt::UserRole + 3;

    Tf_look(KametSession& session, LookWindowHost host, QWidget* parent = nullptr);
    ~Tf_look() override;

    // ILookWindow
    QWidget* widget() override { return this; }
    void RebuildSchemes() override;
    void SelectScheme(const QString& name) override;
    void RebuildLogFields(bool supportedOnly) override;
    void RebuildInstruments(bool supportedOnly) override;
    void ShowPage(const QString& caption) override;
    QString CurrentScheme() const override { return m_schemeName; }
    void SetCurrentScheme(const QString& name) override;
    int NavTheme() const override { return m_theme; }
    void SetNavTheme(int theme) override;
    int LogFieldNodeCount() const override;
    std::vector<int> LogFieldKinds() const override;
    QString SchemeSetting() const override { return m_schemeSetting; }
    void ApplyFont(const QFont& font, int charset) override;

    // Toggles the log field of the node (not the root, not while the tree is built).
    void ToggleLogField(QTreeWidgetItem* item);
    // Writes log.ini (done when the browser is freed).
    bool SaveLogFields();
    // The instrument tree's double-click: the selected instrument at the board's centre.
    void AddSelectedInstrument();

    QTreeWidget* schemeTree() const { return m_schemes; }
    QTreeWidget* instrumentTree() const { return m_tree; }
    QTreeWidget* logTree() const { return m_log; }
    QString currentPage() const;
    QString CurrentSchemePath() const { return m_currentPath; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void onSchemeChanged(QTreeWidgetItem* item);
    void scanSchemes(const QString& root, int origin);

    KametSession& m_s;
    LookWindowHost m_host;
    kamet::XmlAppStorage m_logIni{QStringLiteral("log")};
    QTabWidget* m_pages = nullptr;
    QToolButton* m_themeButton = nullptr;
    QTreeWidget* m_schemes = nullptr;
    InstrumentTree* m_tree = nullptr;
    LogFieldTree* m_log = nullptr;
    QString m_schemeName;    // current scheme name, lower case
    QString m_schemeSetting; // what Scheme\FileName keeps
    QString m_currentPath;   // the current record's path
    void selectWhenFree(const QString& name);
    bool m_building = false;
    bool m_selecting = false;
    bool m_loadingScheme = false; // a scheme file is being loaded into the board
    int m_theme = 0;
};
