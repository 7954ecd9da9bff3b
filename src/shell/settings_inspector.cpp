/*
 * Builds the settings property tree and keeps each setting's value inside it. Each row from
 * inspectorRows becomes a tree item whose column 1 holds the raw text under kTextRole, shown
 * through the row's display function or as a check box. SettingsInspector finds rows by name,
 * loads and stores them against KametSettings, and opens one editor at a time through
 * InspectorDelegate, which builds the editor from the row's kind and records it in m_editor and
 * m_editorRow. Editors emit rowEditing while the user types. A committed value goes back through
 * commitFromEditor, which records history and emits rowChanged only when the text changed. Leaving
 * the inspector's widgets commits the open edit.
 */
#include "shell/settings_inspector.h"

#include "link/comport.h"
#include "storage/folders.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace kamet {

namespace {

// Item data roles. The row name sits on both columns so a click or delegate call on either finds
// the row; text, the read-only flag and history sit on column 1.
constexpr int kNameRole = Qt::UserRole;
constexpr int kTextRole = Qt::UserRole + 1;
constexpr int kReadOnlyRole = Qt::UserRole + 2;
constexpr int kHistoryRole = Qt::UserRole + 3;
// Starting width of the name column, and the least it gets when the pane is wide enough.
constexpr int kDividerPx = 229;
// The least width the value column keeps in a narrow pane.
constexpr int kValueMinPx = 90;
// Maximum length of the log file name history; older names drop off the end.
constexpr int kHistoryLimit = 25;
const QColor kReadOnlyColor(128, 128, 128);

bool isChecked(const QString& text) {
    // Any text other than kTrue, ignoring case and surrounding spaces, counts as unchecked,
    // including empty text.
    return text.trimmed().compare(kTrue, Qt::CaseInsensitive) == 0;
}

bool isInside(const QWidget* outer, QWidget* w) {
    // Walks w's parent chain. w equal to outer counts as inside, and a null w as outside.
    for (; w; w = w->parentWidget())
        if (w == outer) return true;
    return false;
}

} // namespace

QStringList portChoices(const QStringList& systemPorts) {
    QStringList out;
    // COM1 to COM8 are always offered first and USB and DEMO always last; system ports go between
    // them.
    for (int i = 1; i <= 8; ++i)
        out << QStringLiteral("COM%1").arg(i);
    // Each device once: on Linux COM1 is /dev/ttyS0, so the system's name of a device that a
    // COMn entry already opens is left out.
    QStringList devices;
    for (const QString& c : std::as_const(out))
        devices << TECUComPort::DevicePath(c);
    // Trace: on Linux, with system ports /dev/ttyS0 and /dev/ttyUSB0, the first opens the same
    // device as COM1 and is dropped while the second is added. The result is COM1..COM8,
    // /dev/ttyUSB0, USB, DEMO. A repeated system port is also added only once, since its path is
    // recorded.
    for (const QString& p : systemPorts)
        if (!p.isEmpty() && !out.contains(p, Qt::CaseInsensitive) &&
            !devices.contains(TECUComPort::DevicePath(p)) && p != QLatin1String("USB") &&
            p != QLatin1String("DEMO")) {
            out << p;
            devices << TECUComPort::DevicePath(p);
        }
    out << QStringLiteral("USB") << QStringLiteral("DEMO");
    return out;
}

QStringList availableSerialPorts() {
    QStringList out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        out << info.portName();
#else
        out << info.systemLocation();
#endif
    }
    out.sort();
    return out;
}

QString rowDisplayText(const RowDef& def, const QString& text) {
    return def.display ? def.display(text) : text;
}

QList<RowDef> inspectorRows(const QStringList& ports) {
    QList<RowDef> r;
    auto add = [&](const char* name, const QString& cat, const QString& caption,
                   RowKind kind) -> RowDef& {
        RowDef d;
        d.name = QLatin1String(name);
        d.category = cat;
        d.caption = caption;
        d.kind = kind;
        r << d;
        return r.last();
    };
    const QString catPort = QStringLiteral("Порт");
    const QString catEcu = QStringLiteral("ECU");
    const QString catLog = QStringLiteral("Протокол");
    const QString catExport = QStringLiteral("Параметры экспорта");
    const QString catBoard = QStringLiteral("Панель");

    // The order of the adds is the order of rows and categories in the tree, and build relies on
    // "Протокол" coming before "Параметры экспорта".
    add(rows::Port, catPort, QStringLiteral("Порт"), RowKind::Choice).items = portChoices(ports);
    add(rows::PortAutostart, catPort, QStringLiteral("Подключаться при старте программы"),
        RowKind::Check);

    add(rows::EcuType, catEcu, QStringLiteral("Тип"), RowKind::Choice).items = {kEcuDefault,
                                                                                kEcuKA24, kEcuAT};
    {
        RowDef& d = add(rows::EcuKSumm, catEcu,
                        QStringLiteral("Производительность инжекторов (куб.см.)"), RowKind::Spin);
        d.minimum = 1;
        // The spin box accepts any positive int.
        d.maximum = INT_MAX;
        d.hint = QStringLiteral("Суммарная производительность инжекторов в куб.см.");
        d.display = [](const QString& t) { return t + QStringLiteral(" куб.см."); };
    }

    add(rows::LogEnabled, catLog, QStringLiteral("Запускать протокол"), RowKind::Check);
    {
        RowDef& d = add(rows::LogInterval, catLog, QStringLiteral("Интервал обновления (ms)"),
                        RowKind::Spin);
        d.minimum = 1;
        d.maximum = 60000;
        d.step = 1000;
        d.display = [](const QString& t) {
            bool ok = false;
            const int v = t.trimmed().toInt(&ok);
            // Values up to 100, and text that is not a number, show the no-timer caption. "250"
            // shows "250 ms", while "100" shows the caption.
            return ok && v > 100 ? t + QStringLiteral(" ms")
                                 : QStringLiteral("<вывод без таймера>");
        };
    }
    add(rows::LogDir, catLog, QStringLiteral("Каталог"), RowKind::TextBrowse).hint =
        QStringLiteral("Каталог протоколов");
    add(rows::LogFile, catLog, QStringLiteral("Имя файла"), RowKind::TextHistory).hint =
        QStringLiteral("Имя файла протокола");
    // Limits the line editor to a single character through maxLength.
    add(rows::SeparatorCol, catExport, QStringLiteral("Разделитель списка"), RowKind::Text)
        .maxLength = 1;
    add(rows::SeparatorDecimal, catExport, QStringLiteral("Разделитель целой и дробной части"),
        RowKind::Text)
        .maxLength = 1;

    add(rows::MaxMinEnabled, catBoard, QStringLiteral("Обновление MAX-MIN"), RowKind::Check);
    {
        RowDef& d = add(rows::MaxMinInterval, catBoard,
                        QStringLiteral("Интервал обновления MAX-MIN (сек)"), RowKind::Spin);
        d.minimum = 5;
        d.maximum = 600;
        d.step = 5;
        d.display = [](const QString& t) { return t + QStringLiteral(" s"); };
    }
    {
        RowDef& d =
            add(rows::LineWidth, catBoard, QStringLiteral("Толщина линии графика"), RowKind::Spin);
        d.minimum = 1;
        d.maximum = 5;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------

// The "Каталог" editor: the text and a browse button.
class BrowseEdit : public QWidget {
  public:
    explicit BrowseEdit(QWidget* parent) : QWidget(parent) {
        auto* lay = new QHBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        edit = new QLineEdit(this);
        edit->setFrame(false);
        button = new QToolButton(this);
        button->setText(QStringLiteral("…"));
        button->setCursor(Qt::ArrowCursor);
        lay->addWidget(edit, 1);
        lay->addWidget(button);
        // Focus given to the editor goes to the line edit, so typing starts there at once.
        setFocusProxy(edit);
    }
    QLineEdit* edit;
    QToolButton* button;
};

class InspectorDelegate : public QStyledItemDelegate {
  public:
    explicit InspectorDelegate(SettingsInspector* owner)
        : QStyledItemDelegate(owner), m_owner(owner) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        // No editor on the name column or on a read-only row, and none for a row unknown to
        // rowDef.
        if (index.column() != 1 || index.data(kReadOnlyRole).toBool()) return nullptr;
        const RowDef* def = m_owner->rowDef(index.data(kNameRole).toString());
        if (!def) return nullptr;
        const QString name = def->name;
        QWidget* editor = nullptr;
        switch (def->kind) {
        case RowKind::Check:
            return nullptr; // toggled in place
        case RowKind::Choice: {
            auto* cb = new QComboBox(parent);
            cb->addItems(def->items);
            cb->setMaxVisibleItems(9); // the port list drops down nine rows, then scrolls
            // Choosing an item commits at once, without waiting for the focus to leave. const_cast
            // is needed because createEditor is const and commitData is a signal.
            QObject::connect(cb, &QComboBox::activated, cb, [this, cb, name](int) {
                emit m_owner->rowEditing(name, cb->currentText());
                auto* self = const_cast<InspectorDelegate*>(this);
                emit self->commitData(cb);
            });
            editor = cb;
            break;
        }
        case RowKind::Spin: {
            auto* sb = new QSpinBox(parent);
            sb->setRange(def->minimum, def->maximum);
            sb->setSingleStep(def->step);
            sb->setFrame(false);
            // Reports each value while the spin box is open; setEditorData blocks these signals so
            // that loading a value is not reported.
            QObject::connect(sb, &QSpinBox::valueChanged, sb, [this, name](int v) {
                emit m_owner->rowEditing(name, QString::number(v));
            });
            editor = sb;
            break;
        }
        case RowKind::Text: {
            auto* le = new QLineEdit(parent);
            le->setFrame(false);
            if (def->maxLength > 0) le->setMaxLength(def->maxLength);
            // textEdited fires only on user typing, not on setText, so text put in by
            // setEditorData or setEditorText is not reported.
            QObject::connect(le, &QLineEdit::textEdited, le,
                             [this, name](const QString& t) { emit m_owner->rowEditing(name, t); });
            editor = le;
            break;
        }
        case RowKind::TextBrowse: {
            auto* be = new BrowseEdit(parent);
            QObject::connect(be->button, &QToolButton::clicked, be,
                             [this] { m_owner->browseLogDir(); });
            QObject::connect(be->edit, &QLineEdit::textEdited, be,
                             [this, name](const QString& t) { emit m_owner->rowEditing(name, t); });
            editor = be;
            break;
        }
        case RowKind::TextHistory: {
            auto* cb = new QComboBox(parent);
            cb->setEditable(true);
            cb->setInsertPolicy(QComboBox::NoInsert);
            // The drop-down holds the row's history, most recent first.
            cb->addItems(index.data(kHistoryRole).toStringList());
            QObject::connect(cb, &QComboBox::currentTextChanged, cb,
                             [this, name](const QString& t) { emit m_owner->rowEditing(name, t); });
            editor = cb;
            break;
        }
        }
        if (editor) {
            editor->setObjectName(name + QStringLiteral("_editor"));
            if (!def->hint.isEmpty()) editor->setToolTip(def->hint);
            // Only the newest editor is tracked; editRow and postEdit close the previous one
            // before opening another.
            m_editor = editor;
            m_editorRow = name;
        }
        return editor;
    }

    // A folder path too long for its cell keeps both ends (drive and last folder) and loses the
    // middle; the whole path is in the row's tooltip.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != 1) return;
        const RowDef* def = m_owner->rowDef(index.data(kNameRole).toString());
        // Applies only to column 1 of TextBrowse rows; other cells keep the default elision.
        if (def && def->kind == RowKind::TextBrowse) option->textElideMode = Qt::ElideMiddle;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        // Clears the record only when the editor going away is the tracked one.
        if (editor == m_editor) {
            m_editor = nullptr;
            m_editorRow.clear();
        }
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    // Reads the text of any editor this delegate builds. BrowseEdit declares no Q_OBJECT, so it is
    // recognised with dynamic_cast rather than qobject_cast.
    static QString editorValue(QWidget* editor) {
        if (auto* cb = qobject_cast<QComboBox*>(editor)) return cb->currentText();
        if (auto* sb = qobject_cast<QSpinBox*>(editor)) return QString::number(sb->value());
        if (auto* le = qobject_cast<QLineEdit*>(editor)) return le->text();
        if (auto* be = dynamic_cast<BrowseEdit*>(editor)) return be->edit->text();
        return {};
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString text = index.data(kTextRole).toString();
        if (auto* cb = qobject_cast<QComboBox*>(editor)) {
            // An editable combo is the history row; its text is set as typed text, whether or not
            // it is in the list.
            if (cb->isEditable()) {
                cb->setEditText(text);
            } else {
                int i = cb->findText(text);
                if (i < 0) { // a value from the file that is not offered now must not be lost
                    cb->addItem(text);
                    i = cb->count() - 1;
                }
                cb->setCurrentIndex(i);
            }
        } else if (auto* sb = qobject_cast<QSpinBox*>(editor)) {
            bool ok = false;
            const int v = text.trimmed().toInt(&ok);
            const QSignalBlocker block(sb);
            // Text that is not a number opens at the minimum, and the spin box clamps values
            // outside its range.
            sb->setValue(ok ? v : sb->minimum());
        } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
            le->setText(text);
        } else if (auto* be = dynamic_cast<BrowseEdit*>(editor)) {
            be->edit->setText(text);
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        // Bypasses the model: the value goes to commitFromEditor, which updates the item and the
        // history and emits rowChanged.
        m_owner->commitFromEditor(index.data(kNameRole).toString(), editorValue(editor));
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        // The editor covers exactly the value cell.
        editor->setGeometry(option.rect);
    }

    void setEditorText(const QString& text) {
        // Only a BrowseEdit takes the text; for other editors this does nothing.
        if (auto* be = dynamic_cast<BrowseEdit*>(m_editor.data())) be->edit->setText(text);
    }

    // mutable because the delegate's overrides are const. The QPointer turns null if the editor is
    // deleted some other way.
    SettingsInspector* m_owner;
    mutable QPointer<QWidget> m_editor;
    mutable QString m_editorRow;
};

// ---------------------------------------------------------------------------------------------

SettingsInspector::SettingsInspector(QWidget* parent)
    : SettingsInspector(availableSerialPorts(), parent) {}

SettingsInspector::SettingsInspector(const QStringList& ports, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dxInspector1"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(2);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setIndentation(12);
    m_tree->setAlternatingRowColors(false);
    m_tree->setUniformRowHeights(true);
    // No built-in triggers: editing starts only from the itemClicked handler below and from the
    // key filter, both through editRow.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->header()->setStretchLastSection(true);
    m_tree->header()->resizeSection(0, kDividerPx);
    m_delegate = new InspectorDelegate(this);
    m_tree->setItemDelegate(m_delegate);
    m_tree->installEventFilter(this);
    lay->addWidget(m_tree);
    build(ports);

    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        const QString name = item->data(0, kNameRole).toString();
        const RowDef* def = rowDef(name);
        if (!def || item->data(1, kReadOnlyRole).toBool()) return;
        if (def->kind == RowKind::Check) {
            // A check row toggles only when its value cell is clicked, and each toggle is reported
            // with rowChanged.
            if (column == 1)
                setText(name, isChecked(text(name)) ? kFalse : kTrue),
                    emit rowChanged(name, text(name));
            return;
        }
        // Other kinds open their editor on a click in either column.
        editRow(name);
    });
    connect(qApp, &QApplication::focusChanged, this, &SettingsInspector::onFocusChanged);
}

SettingsInspector::~SettingsInspector() {
    // Qt would drop the connection only in ~QObject, after the widget part is gone; the child
    // editors freed before that move the focus, and the slot must not run on a half-destroyed
    // inspector.
    disconnect(qApp, &QApplication::focusChanged, this, &SettingsInspector::onFocusChanged);
}

void SettingsInspector::build(const QStringList& ports) {
    m_defs = inspectorRows(ports);
    QMap<QString, QTreeWidgetItem*> cats;
    auto category = [&](const QString& caption, QTreeWidgetItem* parent) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, caption);
        QFont f = item->font(0);
        f.setBold(true);
        item->setFont(0, f);
        // Category rows are enabled but neither selectable nor editable, and they carry no row
        // name, so rowDef finds nothing for them.
        item->setFlags(Qt::ItemIsEnabled);
        item->setFirstColumnSpanned(true);
        item->setBackground(0, QColor(0xEE, 0xEE, 0xEE));
        cats[caption] = item;
        return item;
    };
    for (const RowDef& d : std::as_const(m_defs)) {
        if (!cats.contains(d.category)) {
            // The export separators are a category inside "Протокол".
            QTreeWidgetItem* parent = d.category == QStringLiteral("Параметры экспорта")
                                          ? cats.value(QStringLiteral("Протокол"))
                                          : nullptr;
            category(d.category, parent);
        }
        auto* item = new QTreeWidgetItem(cats[d.category]);
        item->setText(0, d.caption);
        item->setData(0, kNameRole, d.name);
        item->setData(1, kNameRole, d.name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                       (d.kind == RowKind::Check ? Qt::ItemFlags() : Qt::ItemIsEditable));
        if (!d.hint.isEmpty()) {
            item->setToolTip(0, d.hint);
            item->setToolTip(1, d.hint);
        }
        item->setData(1, kTextRole, QString());
    }
    m_tree->expandAll();
    // Every row then takes the default settings' text, replacing the empty text it was given
    // above.
    KametSettings defaults = KametSettings::defaultsFor(QString(), false);
    loadFrom(defaults);
}

const RowDef* SettingsInspector::rowDef(const QString& rowName) const {
    // Linear search. The returned pointer stays valid until build replaces m_defs.
    for (const RowDef& d : m_defs)
        if (d.name == rowName) return &d;
    return nullptr;
}

QTreeWidgetItem* SettingsInspector::rowItem(const QString& rowName) const {
    // Walks the whole tree, categories included, and returns the first item carrying that name.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if ((*it)->data(0, kNameRole).toString() == rowName) return *it;
    return nullptr;
}

QString SettingsInspector::text(const QString& rowName) const {
    QTreeWidgetItem* item = rowItem(rowName);
    return item ? item->data(1, kTextRole).toString() : QString();
}

void SettingsInspector::setText(const QString& rowName, const QString& value) {
    QTreeWidgetItem* item = rowItem(rowName);
    const RowDef* def = rowDef(rowName);
    if (!item || !def) return;
    item->setData(1, kTextRole, value);
    if (def->kind == RowKind::Check) {
        // A check row shows only a check box, set from the text through isChecked.
        item->setData(1, Qt::CheckStateRole, isChecked(value) ? Qt::Checked : Qt::Unchecked);
        item->setText(1, QString());
    } else {
        item->setText(1, rowDisplayText(*def, value));
    }
    if (def->kind == RowKind::TextBrowse)
        item->setToolTip(1, value.trimmed().isEmpty() ? def->hint : rowDisplayText(*def, value));
    // Keeps an open folder editor in step with a value set from outside, so committing it later
    // does not restore the old text.
    if (m_delegate->m_editorRow == rowName) m_delegate->setEditorText(value);
}

QString SettingsInspector::displayText(const QString& rowName) const {
    const RowDef* def = rowDef(rowName);
    return def ? rowDisplayText(*def, text(rowName)) : QString();
}

QString SettingsInspector::editorText(const QString& rowName) const {
    // While the row is being edited, this is the editor's live text, which may not be committed
    // yet.
    if (m_delegate->m_editor && m_delegate->m_editorRow == rowName)
        return InspectorDelegate::editorValue(m_delegate->m_editor);
    return text(rowName);
}

bool SettingsInspector::isReadOnly(const QString& rowName) const {
    QTreeWidgetItem* item = rowItem(rowName);
    return item && item->data(1, kReadOnlyRole).toBool();
}

void SettingsInspector::setReadOnly(const QString& rowName, bool readOnly) {
    QTreeWidgetItem* item = rowItem(rowName);
    const RowDef* def = rowDef(rowName);
    if (!item || !def) return;
    // Commits and closes any editor open on that row before the row locks.
    if (readOnly && m_delegate->m_editorRow == rowName) postEdit();
    item->setData(1, kReadOnlyRole, readOnly);
    const QBrush brush = readOnly ? QBrush(kReadOnlyColor) : QBrush();
    item->setForeground(0, brush);
    item->setForeground(1, brush);
}

QStringList SettingsInspector::history(const QString& rowName) const {
    QTreeWidgetItem* item = rowItem(rowName);
    return item ? item->data(1, kHistoryRole).toStringList() : QStringList();
}

void SettingsInspector::setHistory(const QString& rowName, const QStringList& items) {
    if (QTreeWidgetItem* item = rowItem(rowName)) item->setData(1, kHistoryRole, items);
}

void SettingsInspector::commitFromEditor(const QString& rowName, const QString& value) {
    const RowDef* def = rowDef(rowName);
    if (!def) return;
    // Blank values are stored but not added to the history.
    if (def->kind == RowKind::TextHistory && !value.trimmed().isEmpty()) {
        // Most recently used first, each name once.
        QStringList h = history(rowName);
        h.removeAll(value);
        h.prepend(value);
        // Trace: history [a.log, b.log] with value b.log becomes [b.log, a.log]; a 26th distinct
        // name drops the oldest.
        while (h.size() > kHistoryLimit)
            h.removeLast();
        setHistory(rowName, h);
    }
    const QString old = text(rowName);
    setText(rowName, value);
    // Only a real change is reported, so opening and closing an editor without edits emits
    // nothing.
    if (old != value) emit rowChanged(rowName, value);
}

void SettingsInspector::postEdit() {
    QWidget* editor = m_delegate->m_editor;
    if (!editor) return;
    // commitData leads to setModelData and then commitFromEditor; closeEditor leads to
    // destroyEditor, which clears m_editor.
    emit m_delegate->commitData(editor);
    emit m_delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool SettingsInspector::editRow(const QString& rowName) {
    QTreeWidgetItem* item = rowItem(rowName);
    const RowDef* def = rowDef(rowName);
    // False for unknown, read-only and check rows.
    if (!item || !def || isReadOnly(rowName) || def->kind == RowKind::Check) return false;
    // Already editing this row, so the open editor is kept.
    if (m_delegate->m_editorRow == rowName && m_delegate->m_editor) return true;
    postEdit();
    m_tree->setCurrentItem(item, 1);
    m_tree->editItem(item, 1);
    // True only if the delegate actually built an editor.
    return m_delegate->m_editor != nullptr;
}

QWidget* SettingsInspector::currentEditor() const {
    return m_delegate->m_editor;
}

void SettingsInspector::loadFrom(const KametSettings& s) {
    for (const RowDef& d : std::as_const(m_defs))
        setText(d.name, s.rowText(d.name));
    // The log file history is carried separately from the row texts.
    setHistory(QLatin1String(rows::LogFile), s.logHistory);
}

void SettingsInspector::storeTo(KametSettings& s) const {
    for (const RowDef& d : m_defs)
        s.setRowText(d.name, text(d.name));
    s.logHistory = history(QLatin1String(rows::LogFile));
}

QString SettingsInspector::GetLogDir() {
    QString row = text(QLatin1String(rows::LogDir));
    const QString before = row;
    const QString dir = kamet::GetLogDir(row, m_programDir);
    // When kamet::GetLogDir rewrites the row text, the new text is stored and reported.
    if (row != before) {
        setText(QLatin1String(rows::LogDir), row);
        emit rowChanged(QLatin1String(rows::LogDir), row);
    }
    return dir;
}

QString SettingsInspector::GetLogName() {
    QString row = text(QLatin1String(rows::LogFile));
    const QString before = row;
    const QString name = kamet::GetLogName(row);
    // The rewritten file name is stored, but no rowChanged is emitted.
    if (row != before) setText(QLatin1String(rows::LogFile), row);
    return name;
}

void SettingsInspector::browseLogDir() {
    const QString start = GetLogDir();
    QString chosen;
    // m_folderPicker, when set, takes the place of the folder dialog.
    if (m_folderPicker) {
        chosen = m_folderPicker(this, start);
    } else {
        chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Каталог протоколов"),
                                                   start, QFileDialog::ShowDirsOnly);
    }
    // An empty result means cancelled, and the row is left as it was.
    if (chosen.isEmpty()) return;
    // The row shows the folder as the user picked it; GetLogDir adds the separator when the
    // log is written.
    chosen = QDir::toNativeSeparators(chosen);
    const bool editing = m_delegate->m_editorRow == QLatin1String(rows::LogDir);
    // The open editor gets the new path too, so committing it keeps the chosen folder.
    if (editing) m_delegate->setEditorText(chosen);
    const QString old = text(QLatin1String(rows::LogDir));
    setText(QLatin1String(rows::LogDir), chosen);
    if (old != chosen) emit rowChanged(QLatin1String(rows::LogDir), chosen);
}

// The divider stands at its usual place or further right when a name needs it, so the names
// show whole; only in a pane too narrow for both do the names give way to the values.
void SettingsInspector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int room = m_tree->viewport()->width();
    const int names =
        std::max(kDividerPx, static_cast<QAbstractItemView*>(m_tree)->sizeHintForColumn(0));
    // Trace, with names no wider than 229: a 400-pixel viewport gives clamp(229, 60, 310) = 229, a
    // 250-pixel one caps it at 160, and below 150 it stays at 60.
    m_tree->header()->resizeSection(0, std::clamp(names, 60, std::max(60, room - kValueMinPx)));
}

bool SettingsInspector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        QTreeWidgetItem* item = m_tree->currentItem();
        const QString name = item ? item->data(0, kNameRole).toString() : QString();
        const RowDef* def = rowDef(name);
        // Acts only on rows with a definition; category rows pass the key on.
        if (def && (ke->key() == Qt::Key_F2 || ke->key() == Qt::Key_Return ||
                    ke->key() == Qt::Key_Enter || ke->key() == Qt::Key_Space)) {
            if (def->kind == RowKind::Check) {
                // A read-only check row consumes the key without toggling.
                if (!isReadOnly(name)) {
                    setText(name, isChecked(text(name)) ? kFalse : kTrue);
                    emit rowChanged(name, text(name));
                }
                return true;
            }
            // Space on a non-check row is left to the tree. F2, Return and Enter open the editor
            // and are consumed even when editRow fails.
            if (ke->key() != Qt::Key_Space) return editRow(name) || true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsInspector::onFocusChanged(QWidget* old, QWidget* now) {
    // Leaving the inspector commits the edit and moves to the first row, so a half-typed value
    // is never left behind in an editor nobody looks at.
    // A popup or dialog opened from the inspector (combo list, folder dialog) has us among its
    // parents and is still ours.
    if (!now || !old || !isInside(this, old) || isInside(this, now)) return;
    postEdit();
    // Selects the first row that has a name, skipping the category item at the top.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (!(*it)->data(0, kNameRole).toString().isEmpty()) {
            m_tree->setCurrentItem(*it, 0);
            break;
        }
    }
}

} // namespace kamet
