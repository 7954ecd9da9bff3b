#pragma once
// The settings inspector of the "Статус" tab: a property grid of categories and typed rows.
//
// Every row holds text (the way kamet.ini stores it); editors only help the user type it and
// enforce the limits while editing. Rows are addressed by their names (kamet::rows).

#include "storage/settings.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace kamet {

enum class RowKind {
    Choice,      // drop-down list, choice only
    Check,       // "True" / "False" shown as a check box
    Spin,        // integer with limits and step
    Text,        // free text (maxLength > 0 limits it)
    TextBrowse,  // text with a browse button
    TextHistory, // text with a drop-down history
};

struct RowDef {
    QString name;
    QString category; // caption of the category row directly above
    QString caption;
    RowKind kind = RowKind::Text;
    QStringList items;                      // Choice
    int minimum = 0, maximum = 0, step = 1; // Spin
    int maxLength = 0;                      // Text
    QString hint;
    // Shown text for a row text ("1000" -> "1000 куб.см.").
    std::function<QString(const QString&)> display;
};

// The rows in display order (category, nesting and limits). ports: the extra serial devices
// offered in the port row besides COM1..COM8, "USB" and "DEMO".
QList<RowDef> inspectorRows(const QStringList& ports = {});
// The port row's items: COM1..COM8, the given devices (duplicates dropped), "USB", "DEMO".
QStringList portChoices(const QStringList& systemPorts);
// The serial devices QSerialPortInfo reports (their system locations).
QStringList availableSerialPorts();
// What a row shows for a text; the text itself for rows without a display rule.
QString rowDisplayText(const RowDef& def, const QString& text);

class InspectorDelegate;

class SettingsInspector : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsInspector(QWidget* parent = nullptr);
    // Rows with the given extra port devices instead of asking QSerialPortInfo (tests).
    SettingsInspector(const QStringList& ports, QWidget* parent);
    ~SettingsInspector() override;

    QString text(const QString& rowName) const;
    void setText(const QString& rowName, const QString& text);
    // What the row shows (with suffixes), as drawn.
    QString displayText(const QString& rowName) const;
    // While a row is being edited: the text in its editor; otherwise the row text.
    QString editorText(const QString& rowName) const;

    bool isReadOnly(const QString& rowName) const;
    // A read-only row is drawn grey and opens no editor; an open editor is committed first.
    void setReadOnly(const QString& rowName, bool readOnly);

    QStringList history(const QString& rowName) const;
    void setHistory(const QString& rowName, const QStringList& items);

    // Commits the editor that is open, if any (the inspector's pending edit).
    void postEdit();
    // Starts editing a row (tests, keyboard users); false for read-only or unknown rows.
    bool editRow(const QString& rowName);
    QWidget* currentEditor() const;

    // Rows from / into a settings object (row texts and the history of "Имя файла").
    void loadFrom(const KametSettings& s);
    void storeTo(KametSettings& s) const;

    // The program folder, base of the default log folder.
    void setProgramDir(const QString& dir) { m_programDir = dir; }
    QString programDir() const { return m_programDir; }
    // GetLogDir / GetLogName on the rows "Каталог" and "Имя файла".
    QString GetLogDir();
    QString GetLogName();

    // The browse button of "Каталог" asks this for a folder (start folder in, choice or empty
    // out); the default opens a folder dialog.
    using FolderPicker = std::function<QString(QWidget* parent, const QString& start)>;
    void setFolderPicker(FolderPicker picker) { m_folderPicker = std::move(picker); }
    void browseLogDir();

    QTreeWidget* tree() const { return m_tree; }
    QTreeWidgetItem* rowItem(const QString& rowName) const;
    const RowDef* rowDef(const QString& rowName) const;

  signals:
    // A row's text was committed with a different value.
    void rowChanged(const QString& rowName, const QString& text);
    // The value in an open editor changed (the profile row while being picked).
    void rowEditing(const QString& rowName, const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class InspectorDelegate;
    void build(const QStringList& ports);
    void commitFromEditor(const QString& rowName, const QString& text);
    void onFocusChanged(QWidget* old, QWidget* now);

    QTreeWidget* m_tree = nullptr;
    InspectorDelegate* m_delegate = nullptr;
    QList<RowDef> m_defs;
    QString m_programDir;
    FolderPicker m_folderPicker;
};

} // namespace kamet
