/*
 * Builds the dockable browser with two tab pages: a scheme list with an instrument tree, and a
 * log-field tree. Scheme files are found by scanning folders that depend on the session's profile.
 * Checking a scheme goes through onSchemeChanged, which may refuse or ask the board to confirm;
 * selectWhenFree then waits until no receive or frame pass runs, and SelectScheme loads the file
 * into the board. Log-field ticks flip each ECU item's LogChosen flag and write it to the log.ini
 * storage, which the destructor saves. The flags m_building, m_selecting and m_loadingScheme keep
 * tree signals raised by the code's own changes from re-entering these paths.
 */
#include "shell/lookwindow.h"

#include "datalog/core/logrecorder.h"
#include "protocol/consumercall.h"
#include "protocol/session.h"
#include "shell/icons.h"

#include <QCloseEvent>
#include <QDirIterator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Caption shown for a scheme file whose storage has no name entry.
const QString kNotDefined = QStringLiteral("<не определено>");

QString logKey(int kind) {
    // The storage key for a field's tick: kind 5 gives log\field\set\5, backslash-separated like
    // the scheme keys read in scanSchemes.
    return QStringLiteral("log\\field\\set\\") + QString::number(kind);
}

// A bold, framed caption placed above each list on the pages.
QLabel* divider(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setFrameShape(QFrame::StyledPanel);
    return l;
}

// The scheme list shows its marks as radio buttons: one scheme is the board's, always one.
class RadioMarkStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the item-view check mark is swapped for a radio mark; every other primitive is
        // drawn as the base style draws it.
        if (pe == PE_IndicatorItemViewItemCheck) pe = PE_IndicatorRadioButton;
        QProxyStyle::drawPrimitive(pe, option, painter, widget);
    }
};

QString fileNamePart(const QString& path) {
    // Takes whichever separator comes last, so mixed paths work: "a/b\c.ipa" gives "c.ipa". With
    // no separator both searches give -1, cut + 1 is 0, and the whole string is returned.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

} // namespace

QMimeData* InstrumentTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
    // Only the first selected item gives the payload; a null result means the drag carries no
    // data.
    if (items.isEmpty()) return nullptr;
    const int kind = items.first()->data(0, Tf_look::KindRole).toInt();
    // A kind of 0 or below is not an instrument and cannot be dragged.
    if (kind <= 0) return nullptr;
    auto* m = new QMimeData;
    // The kind travels as decimal text, for example 12 as the bytes "12".
    m->setData(mimeType(), QByteArray::number(kind));
    return m;
}

QRect LogFieldTree::checkBoxRect(QTreeWidgetItem* item) const {
    if (!item) return {};
    QStyleOptionViewItem opt;
    // Builds the same option the view paints with, forcing the check-indicator feature so the
    // style returns the box's rectangle within the item's visual rectangle.
    initViewItemOption(&opt);
    opt.rect = visualItemRect(item);
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
}

// The nodes are not user-checkable: Qt's own check handling would flip the box again on the
// release after this press, and the box would then show the opposite of the choice.
void LogFieldTree::mousePressEvent(QMouseEvent* e) {
    // The base handler runs first so that selection and the current item update as usual; the
    // toggle is only an addition to it.
    QTreeWidget::mousePressEvent(e);
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (!item || e->button() != Qt::LeftButton) return;
    // A press on the caption only selects the item; only a press inside the box toggles it.
    if (checkBoxRect(item).contains(e->position().toPoint())) emit toggleRequested(item);
}

// A double-click on the caption toggles once; on the box it is the box's second click, so the
// box changes twice, as two clicks would change it.
void LogFieldTree::mouseDoubleClickEvent(QMouseEvent* e) {
    // The base double-click handler is never called, so the tree's own double-click handling does
    // not run here.
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (item && e->button() == Qt::LeftButton) emit toggleRequested(item);
}

void LogFieldTree::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space) {
        // Only Shift, Control and Alt count; Space with any of them does nothing.
        const auto mods =
            e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (mods == Qt::NoModifier && currentItem()) emit toggleRequested(currentItem());
        // Space is consumed in every case, so the base class never acts on it.
        return;
    }
    // Every other key keeps the tree's normal navigation.
    QTreeWidget::keyPressEvent(e);
}

Tf_look::Tf_look(KametSession& session, LookWindowHost host, QWidget* parent)
    : QWidget(parent), m_s(session), m_host(std::move(host)) {
    setObjectName(QStringLiteral("f_look"));
    resize(286, 548);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("JvNavigationPane1"));
    layout->addWidget(m_pages);

    m_themeButton = new QToolButton(this);
    // A picture, not the word: beside the two tab captions a narrow browser has no room for it,
    // and the tabs were cut off instead.
    m_themeButton->setText(QStringLiteral("Оформление"));
    m_themeButton->setToolTip(QStringLiteral("Оформление"));
    m_themeButton->setIcon(KametIcon(QStringLiteral("theme")));
    m_themeButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_themeButton->setAutoRaise(true);
    m_themeButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_themeButton);
    // The menu order differs from the numbers; each entry passes its own number to SetNavTheme.
    const std::pair<const char*, int> themes[] = {
        {"Синяя", 1}, {"Оливковая", 3}, {"Серебристая", 2}, {"Стандартная", 0}};
    for (const auto& [name, n] : themes) {
        QAction* a = menu->addAction(QString::fromUtf8(name));
        // Copied into a plain int so that each lambda captures its own value.
        const int theme = n;
        connect(a, &QAction::triggered, this, [this, theme] { SetNavTheme(theme); });
    }
    m_themeButton->setMenu(menu);
    // The corner widget sits beside the tab captions.
    m_pages->setCornerWidget(m_themeButton);

    auto* edit = new QWidget(m_pages);
    edit->setObjectName(QStringLiteral("pnl_edit_view"));
    auto* el = new QVBoxLayout(edit);
    el->setContentsMargins(0, 0, 0, 0);
    el->addWidget(divider(QStringLiteral("Список панелей"), edit));
    m_schemes = new QTreeWidget(edit);
    m_schemes->setObjectName(QStringLiteral("tv_shemes"));
    m_schemes->setHeaderHidden(true);
    m_schemes->setRootIsDecorated(false);
    m_schemes->setFixedHeight(166);
    // Owned by the browser, created after the pages, so it outlives the tree that uses it.
    auto* radio = new RadioMarkStyle;
    radio->setParent(this);
    m_schemes->setStyle(radio);
    el->addWidget(m_schemes);
    el->addWidget(divider(QStringLiteral("Выбор инструментов"), edit));
    m_tree = new InstrumentTree(edit);
    m_tree->setObjectName(QStringLiteral("tree"));
    m_tree->setHeaderHidden(true);
    m_tree->setDragEnabled(true);
    // The tree is a drag source only; nothing can be dropped on it.
    m_tree->setDragDropMode(QAbstractItemView::DragOnly);
    el->addWidget(m_tree, 1);
    m_pages->addTab(edit, QStringLiteral("Дизайнер"));

    auto* logPage = new QWidget(m_pages);
    logPage->setObjectName(QStringLiteral("pnl_log"));
    auto* ll = new QVBoxLayout(logPage);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(divider(QStringLiteral("Выбор полей протокола"), logPage));
    m_log = new LogFieldTree(logPage);
    m_log->setObjectName(QStringLiteral("tv_log"));
    m_log->setHeaderHidden(true);
    // Together with the re-expansion on collapse below, this keeps the ECU root always open.
    m_log->setItemsExpandable(false);
    ll->addWidget(m_log, 1);
    m_pages->addTab(logPage, QStringLiteral("Протокол"));

    // itemChanged fires on every change of a check state, so the code's own changes block the
    // tree's signals or set m_selecting.
    connect(m_schemes, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item) { onSchemeChanged(item); });
    connect(m_schemes, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The double-click only sets the check; that raises itemChanged, and onSchemeChanged
        // decides from there.
        if (m_s.proto.BusyCounter <= 0 && item) item->setCheckState(0, Qt::Checked);
    });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelectedInstrument(); });
    connect(m_log, &LogFieldTree::toggleRequested, this,
            [this](QTreeWidgetItem* item) { ToggleLogField(item); });
    connect(m_log, &QTreeWidget::itemCollapsed, m_log,
            [this](QTreeWidgetItem* item) { m_log->expandItem(item); });

    // log.ini is read once, here; RebuildLogFields takes the ticks from this copy.
    m_logIni.loadFile(m_host.folders.logIniFile());
}

Tf_look::~Tf_look() {
    // The field choices reach the file only here, when the browser is destroyed.
    SaveLogFields();
}

void Tf_look::SetCurrentScheme(const QString& name) {
    // Kept in lower case, with the setting holding the file name only: "Schemes\My.ipa" gives the
    // name "schemes\my.ipa" and the setting "my.ipa".
    m_schemeName = name.toLower();
    m_schemeSetting = fileNamePart(m_schemeName);
}

bool Tf_look::SaveLogFields() {
    // A log.ini that could not be read is left alone unless the user changed the choice; then
    // the old file is kept as .bak.
    if (m_logIni.loadFailed() && !m_logIni.modified()) return true;
    return m_logIni.saveFile(m_host.folders.logIniFile());
}

void Tf_look::SetNavTheme(int theme) {
    // Values outside 0..3 fall back to 0: SetNavTheme(7) clears the style sheet.
    m_theme = theme >= 0 && theme <= 3 ? theme : 0;
    // Entry 0 is never read, because theme 0 clears the style sheet instead.
    static const char* const colours[] = {"", "#dbe6f7", "#e7e7ef", "#e4ebcf"};
    m_pages->setStyleSheet(m_theme == 0 ? QString()
                                        : QStringLiteral("QTreeWidget { background: %1; }")
                                              .arg(QString::fromLatin1(colours[m_theme])));
}

void Tf_look::ShowPage(const QString& caption) {
    // The loop has no break, so the last tab with a matching caption wins; an unknown caption
    // leaves the page unchanged.
    for (int i = 0; i < m_pages->count(); ++i)
        if (m_pages->tabText(i) == caption) m_pages->setCurrentIndex(i);
}

QString Tf_look::currentPage() const {
    // With no tabs the index is -1 and the caption is empty.
    return m_pages->tabText(m_pages->currentIndex());
}

void Tf_look::ApplyFont(const QFont& font, int) {
    setFont(font);
}

void Tf_look::closeEvent(QCloseEvent* event) {
    // The user cannot close the browser; it is closed only once the session is shutting down.
    if (m_s.proto.Shutdown)
        event->accept();
    else
        event->ignore();
}

// ---------------------------------------------------------------------------------------------
// Schemes

void Tf_look::scanSchemes(const QString& root, int origin) {
    QStringList files;
    // Searches the whole tree under the root, subfolders included.
    QDirIterator it(root, {QStringLiteral("*.ipa")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorted by full path, ignoring case; each call appends after the items of earlier roots, so
    // the user's folder is listed first.
    files.sort(Qt::CaseInsensitive);
    for (const QString& path : files) {
        kamet::XmlAppStorage xml(QStringLiteral("scheme"));
        // A file whose storage cannot be loaded gets no item.
        if (!xml.loadFile(path)) continue; // an unreadable scheme is left out
        auto* item = new QTreeWidgetItem(m_schemes);
        item->setText(0, xml.readString(QStringLiteral("scheme\\options\\name"), kNotDefined));
        // The path as it is on disk: folders may have capitals, and Linux file names are
        // case-sensitive. Only the file names are compared without regard to case.
        item->setData(0, PathRole, path);
        // The origin is 0 for the user's folder, 1 for the supplied folder and 2 for the test
        // folder, as RebuildSchemes passes them.
        item->setData(0, OriginRole, origin);
        // Stores the scheme's read-only option, which defaults to false.
        item->setData(0, Qt::UserRole + 4,
                      xml.readBoolean(QStringLiteral("scheme\\options\\readonly"), false));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
}

void Tf_look::RebuildSchemes() {
    // Without a board provider, or a board from it, the list stays as it is.
    if (!m_host.board || !m_host.board()) return;
    BusyScope busy(m_s.proto);
    // Cleared so that no stale path is treated as the current scheme while the list is rebuilt.
    m_currentPath.clear();
    // Keeps clear() and the new items from reaching onSchemeChanged.
    const QSignalBlocker block(m_schemes);
    m_schemes->setUpdatesEnabled(false);
    m_schemes->clear();
    // The A/T profile scans two roots; every other profile also scans the test schemes, with
    // origin 2.
    if (m_s.ecu.Profile == ProfileAT) {
        scanSchemes(m_host.folders.UserSchemeAtDir, 0);
        scanSchemes(m_host.folders.SystemDir + QStringLiteral("scheme_at"), 1);
    } else {
        scanSchemes(m_host.folders.UserSchemeDir, 0);
        scanSchemes(m_host.folders.SystemDir + QStringLiteral("scheme_def"), 1);
        scanSchemes(m_host.folders.SystemDir + QStringLiteral("scheme_test"), 2);
    }
    // Marks the remembered scheme again, or the first one if it is gone, and loads it into the
    // board.
    SelectScheme(m_schemeName);
    m_schemes->expandAll();
    m_schemes->setUpdatesEnabled(true);
}

void Tf_look::SelectScheme(const QString& name) {
    // No busy count across the load: a board that was monitoring restarts its stream at the end
    // of the load, and the main window's Start refuses while anything holds the busy counter.
    // A second choice during the load is kept back by m_loadingScheme instead.
    if (m_loadingScheme) return;
    m_loadingScheme = true;
    // Resets m_loadingScheme on every return, including one caused by an exception.
    struct Loading {
        bool& flag;
        ~Loading() { flag = false; }
    } loading{m_loadingScheme};
    m_schemeName = name.toLower();
    const QString wanted = fileNamePart(m_schemeName);
    QTreeWidgetItem* found = nullptr;
    // Matches on the file name only, ignoring case; when the user and supplied folders hold the
    // same name, the user's copy comes first and wins.
    for (int i = 0; i < m_schemes->topLevelItemCount() && !found; ++i) {
        QTreeWidgetItem* it = m_schemes->topLevelItem(i);
        if (fileNamePart(it->data(0, PathRole).toString()).toLower() == wanted) found = it;
    }
    if (!found) found = m_schemes->topLevelItem(0);
    if (!found) return; // no schemes at all: the board keeps what it shows
    // The marks change below while m_selecting is set; the blocker alone already keeps itemChanged
    // away.
    m_selecting = true;
    {
        const QSignalBlocker block(m_schemes);
        // Every mark is cleared before the chosen one is set, so exactly one item stays marked.
        for (int i = 0; i < m_schemes->topLevelItemCount(); ++i)
            m_schemes->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        found->setCheckState(0, Qt::Checked);
        m_schemes->setCurrentItem(found);
        m_schemes->scrollToItem(found);
    }
    m_selecting = false;
    m_currentPath = found->data(0, PathRole).toString();
    if (IBoardScheme* b = m_host.board ? m_host.board() : nullptr) {
        try {
            b->LoadSchemeFile(m_currentPath);
        } catch (const std::exception& e) {
            // A failing board load is reported through the session instead of leaving this method.
            NoteConsumerFailure(m_s, e);
        }
    }
    // A test scheme never becomes the saved setting: choosing the test folder's x.ipa leaves
    // m_schemeSetting at the last non-test scheme.
    if (found->data(0, OriginRole).toInt() != 2) m_schemeSetting = wanted;
}

void Tf_look::onSchemeChanged(QTreeWidgetItem* item) {
    // Ignores the check changes made while SelectScheme marks items.
    if (!item || m_selecting) return;
    if (item->checkState(0) != Qt::Checked) {
        // A click on the marked scheme keeps it marked: the board always shows one scheme.
        if (!m_currentPath.isEmpty() && item->data(0, PathRole).toString() == m_currentPath) {
            const QSignalBlocker block(m_schemes);
            item->setCheckState(0, Qt::Checked);
        }
        return;
    }
    // No new scheme is taken while the session is busy, before start-up has finished, or during
    // another load.
    if (m_s.proto.BusyCounter != 0 || !m_s.proto.StartupDone || m_loadingScheme) {
        // Refused: the check goes back to the current scheme.
        const QSignalBlocker block(m_schemes);
        item->setCheckState(0, Qt::Unchecked);
        return;
    }
    // Unsaved board changes: saved, dropped, or the choice undone (Отмена).
    IBoardScheme* board = m_host.board ? m_host.board() : nullptr;
    // If the user cancels leaving the board's unsaved changes, every mark is put back on
    // m_currentPath.
    if (board && !board->ConfirmLeaveScheme()) {
        const QSignalBlocker block(m_schemes);
        for (int i = 0; i < m_schemes->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = m_schemes->topLevelItem(i);
            const bool current = it->data(0, PathRole).toString() == m_currentPath;
            it->setCheckState(0, current ? Qt::Checked : Qt::Unchecked);
            if (current) m_schemes->setCurrentItem(it);
        }
        return;
    }
    // Only the file name is passed, because SelectScheme searches by file name.
    selectWhenFree(fileNamePart(item->data(0, PathRole).toString()));
}

void Tf_look::selectWhenFree(const QString& name) {
    // A choice served inside a receive or frame pass's event pumping would stop the stream from
    // inside that pass and could not restart it there: it is carried out right after the pass.
    if (m_s.ring.receiving() || m_s.frames.ProcessingGuard) {
        // Tries again every 5 ms, rescheduling each time, until no pass is running.
        QTimer::singleShot(5, this, [this, name] { selectWhenFree(name); });
        return;
    }
    // A retry that falls after shutdown has begun does nothing.
    if (m_s.proto.Shutdown) return;
    SelectScheme(name);
}

// ---------------------------------------------------------------------------------------------
// Log fields

void Tf_look::RebuildLogFields(bool supportedOnly) {
    // Keeps ToggleLogField away from the nodes while they are being created.
    m_building = true;
    m_log->setUpdatesEnabled(false);
    m_log->clear();
    // The root carries kind 0 and only groups the fields.
    auto* root = new QTreeWidgetItem(m_log, {QStringLiteral("ECU")});
    root->setData(0, KindRole, 0);
    for (TTypeIOPanel kind : kamet::LogFieldOrder(m_s.ecu.Profile)) {
        TECUItem* item = m_s.ecu.Item(kind);
        // With supportedOnly set, fields the ECU does not support are left out, and their item
        // flags stay untouched.
        if (supportedOnly && !item->Supported) continue;
        // The item's LogChosen flag is overwritten from log.ini, defaulting to false, each time
        // the tree is built.
        item->LogChosen = m_logIni.readBoolean(logKey(kind), false);
        item->CsvType = kamet::CsvTypeFor(*item);
        auto* node = new QTreeWidgetItem(root, {item->GetCaption()});
        // Not user-checkable: ticks change only through toggleRequested.
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        node->setData(0, KindRole, int(kind));
        node->setCheckState(0, item->LogChosen ? Qt::Checked : Qt::Unchecked);
    }
    m_log->setCurrentItem(root);
    m_building = false;
    m_log->expandAll();
    m_log->setUpdatesEnabled(true);
}

// Counts the top-level items and their direct children: a root with 20 fields gives 21, and an
// empty field list still gives 1.
int Tf_look::LogFieldNodeCount() const {
    int n = m_log->topLevelItemCount();
    for (int i = 0; i < m_log->topLevelItemCount(); ++i)
        n += m_log->topLevelItem(i)->childCount();
    return n;
}

std::vector<int> Tf_look::LogFieldKinds() const {
    std::vector<int> kinds;
    // The order is each root followed by its children, for example {0, k1, k2, …}.
    for (int i = 0; i < m_log->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = m_log->topLevelItem(i);
        kinds.push_back(root->data(0, KindRole).toInt());
        for (int c = 0; c < root->childCount(); ++c)
            kinds.push_back(root->child(c)->data(0, KindRole).toInt());
    }
    return kinds;
}

void Tf_look::ToggleLogField(QTreeWidgetItem* node) {
    if (m_building || !node) return;
    const int kind = node->data(0, KindRole).toInt();
    // The range check comes before Item() is indexed by the kind.
    if (kind <= tio_None || kind >= KindCount) return;
    TECUItem* item = m_s.ecu.Item(TTypeIOPanel(kind));
    item->LogChosen = !item->LogChosen;
    // The write goes to the in-memory storage; SaveLogFields later puts it on disk.
    m_logIni.writeBoolean(logKey(kind), item->LogChosen);
    // The tick follows the item's flag, so the tree and LogChosen always agree.
    node->setCheckState(0, item->LogChosen ? Qt::Checked : Qt::Unchecked);
}

// ---------------------------------------------------------------------------------------------
// Instruments

void Tf_look::RebuildInstruments(bool supportedOnly) {
    m_tree->clear();
    const TECU& ecu = m_s.ecu;
    // Without supportedOnly every kind is listed.
    auto listed = [&](TTypeIOPanel k) { return !supportedOnly || ecu.Item(k)->Supported; };
    auto add = [&](QTreeWidgetItem* parent, TTypeIOPanel k) {
        auto* n = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        n->setText(0, GetCaption(k));
        n->setData(0, KindRole, int(k));
        return n;
    };
    // A group's children are added without checking whether each child is supported; only the
    // group's own kind is checked.
    auto group = [&](TTypeIOPanel g, std::initializer_list<TTypeIOPanel> bits) {
        QTreeWidgetItem* n = add(nullptr, g);
        for (TTypeIOPanel b : bits)
            add(n, b);
    };
    if (ecu.Profile == ProfileAT) {
        for (TTypeIOPanel k :
             {tio_AT_RPM, tio_AT_SPD, tio_AT_S1S, tio_AT_S2S, tio_AT_THS, tio_AT_ATS, tio_AT_BAT,
              tio_AT_THR, tio_AT_PRS, tio_AT_TCS, tio_AT_GEA, tio_AT_LVR})
            if (listed(k)) add(nullptr, k);
        if (listed(tio_AT__0xA))
            group(tio_AT__0xA, {tio_AT_1_s, tio_AT_2_s, tio_AT_D_s, tio_AT_N_s, tio_AT_R_s});
        if (listed(tio_AT__0x8))
            group(tio_AT__0x8, {tio_AT_ODs, tio_AT_CRU, tio_AT_ODC, tio_AT_KDs, tio_AT_PWs,
                                tio_AT_CLs, tio_AT_WOs});
        if (listed(tio_AT__0x9))
            group(tio_AT__0x9, {tio_AT_SHA, tio_AT_SHB, tio_AT_OVR, tio_AT_HOs});
    } else {
        // Adds every kind from tio_CAS_Pos through tio_AAC_Valve, in enum order.
        for (int k = tio_CAS_Pos; k <= tio_AAC_Valve; ++k)
            if (listed(TTypeIOPanel(k))) add(nullptr, TTypeIOPanel(k));
        for (TTypeIOPanel k : {tio_Fuel_Temp_Sen, tio_Exhaust_Gas_Temp, tio_AF_Alpfa_LH,
                               tio_AF_Alpfa_RH, tio_AF_Alpfa_LH_Selflearn,
                               tio_AF_Alpfa_RH_Selflearn, tio_calc_FuelHour, tio_calc_Fuel100})
            if (listed(k)) add(nullptr, k);
        if (listed(tio_0x13))
            group(tio_0x13, {tio_0x13_0, tio_0x13_1, tio_0x13_2, tio_0x13_3, tio_0x13_4});
        // The actuator node is always there; the solenoids of 0x1F sit under it too.
        QTreeWidgetItem* act = add(nullptr, tio_0x1E);
        if (listed(tio_0x1E))
            for (TTypeIOPanel b :
                 {tio_0x1E_0, tio_0x1E_1, tio_0x1E_2, tio_0x1E_5, tio_0x1E_6, tio_0x1E_7})
                add(act, b);
        if (listed(tio_0x1F))
            for (TTypeIOPanel b : {tio_0x1F_0, tio_0x1F_3, tio_0x1F_5, tio_0x1F_6})
                add(act, b);
        if (listed(tio_0x21)) group(tio_0x21, {tio_0x21_7, tio_0x21_6});
    }
    m_tree->expandAll();
}

void Tf_look::AddSelectedInstrument() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item) return;
    const int kind = item->data(0, KindRole).toInt();
    // Items with a kind of 0 or below add nothing.
    if (kind <= 0) return;
    // Shows the monitor first, so the new panel appears on a visible board.
    if (m_host.showMonitor) m_host.showMonitor();
    if (IBoardScheme* b = m_host.board ? m_host.board() : nullptr) b->AddPanelAtCentre(kind);
}
