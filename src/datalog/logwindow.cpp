/*
 * Wraps a LogRecorder in a tab window: an info line, an offer to enable logging, a read-only grid
 * over the recorder's table, and file actions. A recording runs PrepareLog, then StartLogClock,
 * then AppendLogRow once per row the LogFeed asks for, then FinishLog, which saves. The actions
 * follow a state derived from m_logging, m_filesAllowed and the row count, and the state table
 * gives each state's enabled actions. The grid starts detached; once AttachGrid runs, the model
 * follows appends, and every other table change goes through a reload.
 */
#include "datalog/logwindow.h"

#include "datalog/core/logkeep.h"
#include "datalog/logmodel.h"
#include "protocol/consumercall.h"
#include "protocol/session.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

using namespace kamet;

namespace {

// When a hook is set, it replaces the Qt file dialogs for every log window.
Tf_log::FileDialog& fileDialog() {
    static Tf_log::FileDialog dialog;
    return dialog;
}

QString runFileDialog(QWidget* parent, bool save, const QString& dir, const QString& proposed) {
    if (fileDialog()) return fileDialog()(parent, save, dir, proposed);
    if (save) {
        QFileDialog d(parent, QString(), dir);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QString()); // ".csv" is added by the save-as rule, not the dialog
        d.setNameFilters({QStringLiteral("*.csv (*.csv)"), QStringLiteral("Все файлы (*)")});
        d.selectFile(proposed);
        // A cancelled dialog gives an empty name, which callers treat as doing nothing.
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()
                   ? d.selectedFiles().first()
                   : QString();
    }
    QFileDialog d(parent, QString(), dir);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setNameFilters({QStringLiteral("Файлы протокола (*.csv)"), QStringLiteral("Все файлы (*)")});
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first()
                                                                         : QString();
}

// Columns: save, saveAs, read, deleteUp, deleteDown.
constexpr LogStateRow kStateTable[] = {
    {false, false, true, false, false},  // Empty
    {true, true, true, true, true},      // Rows
    {false, false, false, false, false}, // Recording
    {false, false, true, false, false},  // Held
};

} // namespace

// The table is indexed by the state's value, so its rows must stay in the order Empty, Rows,
// Recording, Held.
const LogStateRow& logStateRow(LogState state) {
    return kStateTable[int(state)];
}

// The data log as the frame processor's log cadence sees it.
class Tf_log::Consumer final : public ILogSink {
  public:
    // m_w is declared before feed, so it is already set when the feed is constructed with this
    // sink.
    explicit Consumer(Tf_log& w) : m_w(w), feed(w.m_s.frames, *this) {}
    // Rows need both the latched cadence and a prepared recording; a read-back log never records.
    bool LogOn() const override { return m_w.m_rec.LatchedOn && m_w.m_recording; }
    uint32_t LogInterval() const override { return m_w.m_rec.Interval; }
    void AppendLogRow() override { m_w.AppendLogRow(); }

  private:
    Tf_log& m_w;

  public:
    LogFeed feed;
};

LogFeed& Tf_log::logFeed() {
    return m_consumer->feed;
}

void Tf_log::SetFileDialog(FileDialog dialog) {
    fileDialog() = std::move(dialog);
}

// The recorder must be constructed before the model, which keeps a reference to its table.
Tf_log::Tf_log(KametSession& session, LogWindowHost host, QWidget* parent)
    : QWidget(parent), m_s(session), m_host(std::move(host)), m_rec(session),
      m_consumer(std::make_unique<Consumer>(*this)) {
    setObjectName(QStringLiteral("f_log"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("pa_log_info"));
    QFont bold = m_info->font();
    bold.setBold(true);
    m_info->setFont(bold);
    m_info->setContentsMargins(4, 2, 4, 2);
    // Lets the user select and copy the shown path or message.
    m_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window; the whole line is in the hint.
    m_info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_enable = new QPushButton(QStringLiteral("Включить протокол"), this);
    m_enable->setObjectName(QStringLiteral("btn_log_enable"));
    m_enable->setToolTip(QStringLiteral(
        "Включает настройку \"Запускать протокол\": запись начнется со следующего старта"));
    m_enable->hide();
    // The hint only appears once the setting is on, so its disappearance confirms the change.
    connect(m_enable, &QPushButton::clicked, this, [this] {
        if (m_host.enableLogging) m_host.enableLogging();
        updateEnableOffer();
        if (!m_enable->isVisible())
            SetInfoLine(QStringLiteral("Протокол включен: запись начнется по кнопке \"Старт\""));
    });
    auto* infoRow = new QHBoxLayout;
    infoRow->setContentsMargins(0, 0, 4, 0);
    infoRow->addWidget(m_info, 1);
    infoRow->addWidget(m_enable);
    layout->addLayout(infoRow);

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("dbg_log"));
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setWordWrap(true);
    m_grid->horizontalHeader()->setSectionsMovable(false);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 4);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_grid, 1);
    m_model = new LogTableModel(m_rec.table(), this);

    actSaveLog = new QAction(QStringLiteral("Сохранить протокол"), this);
    actSaveLog->setObjectName(QStringLiteral("actSaveLog"));
    actLogSaveAs = new QAction(QStringLiteral("Сохранить как..."), this);
    actLogSaveAs->setObjectName(QStringLiteral("actLogSaveAs"));
    actReadLog = new QAction(QStringLiteral("Открыть протокол"), this);
    actReadLog->setObjectName(QStringLiteral("actReadLog"));
    actDeleteUp = new QAction(QStringLiteral("Удалить предыдущие"), this);
    actDeleteUp->setObjectName(QStringLiteral("actDeleteUp"));
    actDeleteDown = new QAction(QStringLiteral("Удалить последующие"), this);
    actDeleteDown->setObjectName(QStringLiteral("actDeleteDown"));
    connect(actSaveLog, &QAction::triggered, this, [this] { SaveLog(); });
    connect(actLogSaveAs, &QAction::triggered, this, [this] { LogSaveAs(); });
    connect(actReadLog, &QAction::triggered, this, [this] { ReadLog(); });
    connect(actDeleteUp, &QAction::triggered, this, [this] { DeleteUp(); });
    connect(actDeleteDown, &QAction::triggered, this, [this] { DeleteDown(); });

    m_popup = new QMenu(this);
    m_popup->addAction(actSaveLog);
    m_popup->addAction(actLogSaveAs);
    m_popup->addSeparator();
    m_popup->addAction(actDeleteUp);
    m_popup->addAction(actDeleteDown);
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { m_popup->popup(m_grid->viewport()->mapToGlobal(p)); });

    // The window starts without a model; rows reach the grid only after AttachGrid.
    m_rec.LogSaved = false;
    applyState();
    DetachGrid();
}

Tf_log::~Tf_log() {
    DetachGrid();
}

// ---------------------------------------------------------------------------------------------
// Grid

void Tf_log::AttachGrid() {
    if (m_attached) return;
    // Reloading before setModel gives the view the current counts, since the model ignores changes
    // made while detached.
    m_model->reload();
    m_grid->setModel(m_model);
    m_attached = true;
    // A recording shows its newest rows.
    if (m_recording && m_rec.LatchedOn) m_grid->scrollToBottom();
}

void Tf_log::DetachGrid() {
    m_grid->setModel(nullptr);
    m_attached = false;
}

bool Tf_log::GridAttached() const {
    return m_attached;
}

void Tf_log::reloadGrid() {
    if (m_attached) m_model->reload();
}

void Tf_log::SetInfoLine(const QString& text) {
    m_info->setText(text);
    m_info->setToolTip(text);
    updateEnableOffer();
}

void Tf_log::updateEnableOffer() {
    // The button is offered only when the host gives both logging callbacks, logging is off, and
    // the program is not shutting down.
    const bool off = m_host.enableLogging && m_host.isLogEnabled && !m_host.isLogEnabled() &&
                     !m_s.proto.Shutdown;
    m_enable->setVisible(off);
}

void Tf_log::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateEnableOffer();
}

void Tf_log::ApplyFont(const QFont& font, int) {
    setFont(font);
    QFont bold = font;
    bold.setBold(true);
    m_info->setFont(bold);
}

int Tf_log::RowCount() const {
    return m_rec.table().isOpen() ? m_rec.table().rowCount() : 0;
}

void Tf_log::SetFileActionsEnabled(bool enabled) {
    m_filesAllowed = enabled;
    // The main window frees the files only once its run is over, and a run that ends without
    // its log being finished (a lost link) records nothing more either.
    if (enabled) m_logging = false;
    applyState();
}

LogState Tf_log::deriveState() const {
    // Recording takes precedence over Held, and the state table disables every action while
    // recording, reading included.
    if (m_logging) return LogState::Recording;
    if (!m_filesAllowed) return LogState::Held;
    return RowCount() > 0 ? LogState::Rows : LogState::Empty;
}

void Tf_log::applyState() {
    m_state = deriveState();
    const LogStateRow& row = logStateRow(m_state);
    actSaveLog->setEnabled(row.save);
    actLogSaveAs->setEnabled(row.saveAs);
    actReadLog->setEnabled(row.read);
    actDeleteUp->setEnabled(row.deleteUp);
    actDeleteDown->setEnabled(row.deleteDown);
}

// ---------------------------------------------------------------------------------------------
// Recording

void Tf_log::PrepareLog() {
    // Does nothing unless the host reports logging enabled, so no table is prepared and
    // AppendLogRow stays idle.
    if (!m_host.isLogEnabled || !m_host.isLogEnabled()) return;
    const bool wasAttached = m_attached;
    try {
        // The grid is detached while the recorder replaces its columns, then reattached if it was
        // shown.
        DetachGrid();
        const QString file = (m_host.logDir ? m_host.logDir() : QString()) +
                             (m_host.logName ? m_host.logName() : QString());
        const std::vector<int> kinds =
            m_host.logFieldKinds ? m_host.logFieldKinds() : std::vector<int>{};
        m_rec.prepareFromFields(kinds, file);
        // Set only after preparation succeeded; m_keepPrevious makes the first save keep an
        // existing file of the same name.
        m_recording = true;
        m_keepPrevious = true;
        SetInfoLine(file);
    } catch (const std::exception& e) {
        NoteConsumerFailure(m_s, e);
        // The table may stay closed; no rows are recorded then.
    }
    if (wasAttached) AttachGrid();
}

void Tf_log::StartLogClock() {
    m_rec.startClock();
    // Rows are latched on only when the setting's text is exactly "True".
    const bool on = m_host.rowText &&
                    m_host.rowText(QStringLiteral("dxi_log_enabled")) == QLatin1String("True");
    m_rec.latch(on, m_host.rowText ? m_host.rowText(QStringLiteral("dxi_log_interval"))
                                   : QStringLiteral("1000"));
    // Restarting the cadence paces the first row from this clock start.
    m_consumer->feed.RestartCadence();
    m_logging = true;
    applyState();
}

void Tf_log::AppendLogRow() {
    if (!m_recording) return;
    // appendRow may add no row; the row count tells whether the grid needs to hear of one.
    const int before = m_rec.table().rowCount();
    m_rec.appendRow();
    if (!m_attached || m_rec.table().rowCount() == before) return;
    // The grid follows new rows unless the user has scrolled up to read older ones.
    QScrollBar* bar = m_grid->verticalScrollBar();
    // Read before the insertion, since new rows raise the scroll bar's maximum.
    const bool atEnd = bar->value() >= bar->maximum();
    m_model->rowsAppended();
    if (atEnd) m_grid->scrollToBottom();
}

void Tf_log::FinishLog() {
    BusyScope busy(m_s.proto);
    // Clearing LatchedOn stops further rows before the final save.
    m_consumer->feed.RestartCadence();
    m_rec.LatchedOn = false;
    m_logging = false;
    applyState();
    if (RowCount() > 0) SaveLog();
}

// ---------------------------------------------------------------------------------------------
// Files

LogSeparators Tf_log::separators() const {
    if (!m_host.rowText) return {};
    return LogSeparators::fromSettings(
        m_host.rowText(QStringLiteral("dxInspectorSeparatorCol")),
        m_host.rowText(QStringLiteral("dxInspectorSeparatorDecimal")));
}

void Tf_log::afterSave(bool ok, const QString& error) {
    if (ok || m_s.proto.Shutdown) return;
    if (m_host.warn)
        m_host.warn(QStringLiteral("Протокол не сохранен"),
                    error + QStringLiteral("\nПротокол остается в памяти; сохраните его "
                                           "командой \"Сохранить как...\"."));
}

void Tf_log::SaveLog() {
    if (!m_rec.needsSave()) return;
    // The wait indicator is shown only for more than 1000 rows, and only if the session has an
    // events seam.
    const bool wait = m_rec.table().rowCount() > 1000 && m_s.seams.events;
    if (wait) m_s.seams.events->ShowWait(QStringLiteral("Запись протокола"));
    QString error;
    // A new recording never replaces an earlier log: that one is kept beside it first.
    KeptLog kept;
    if (m_keepPrevious) kept = KeepPreviousLog(m_rec.LogFileName);
    // The whole log is written even while the program shuts down: a recorded row is never lost,
    // whichever separators the settings ask for.
    const bool ok = kept.ok && m_rec.save(separators(), &error);
    if (wait) m_s.seams.events->CloseWait();
    if (!kept.ok) error = kept.error;
    if (!ok) {
        // On failure the kept file is put back under its name.
        RestoreKeptLog(kept, m_rec.LogFileName);
    } else {
        // Later saves of this recording overwrite its own file instead of keeping it again.
        m_keepPrevious = false;
        QString line =
            QStringLiteral("Протокол сохранен: ") + QDir::toNativeSeparators(m_rec.LogFileName);
        if (!kept.keptAs.isEmpty())
            line +=
                QStringLiteral("   (прежний протокол: %1)").arg(QFileInfo(kept.keptAs).fileName());
        SetInfoLine(line);
    }
    afterSave(ok, error);
}

void Tf_log::LogSaveAs() {
    const QFileInfo current(m_rec.LogFileName);
    const QString chosen = runFileDialog(this, true, current.absolutePath(), m_rec.LogFileName);
    if (chosen.isEmpty()) return;
    LogSaveAsTo(chosen);
}

void Tf_log::LogSaveAsTo(const QString& chosen) {
    // LogSaveAsName decides the final name, including the ".csv" the dialog does not add.
    m_rec.LogFileName = LogSaveAsName(chosen);
    // Clearing LogSaved makes needsSave true, so SaveLog writes under the new name.
    m_rec.LogSaved = false;
    m_keepPrevious = false; // the user chose this name, and the dialog asked before replacing
    SetInfoLine(m_rec.LogFileName);
    SaveLog();
}

void Tf_log::ReadLog() {
    const QString dir = m_host.logDir ? m_host.logDir() : QString();
    const QString path = runFileDialog(this, false, dir, QString());
    if (path.isEmpty() || !QFileInfo::exists(path)) return;
    ReadLogFrom(path);
}

void Tf_log::ReadLogFrom(const QString& path) {
    if (!QFileInfo::exists(path)) return;
    const bool wasAttached = m_attached;
    DetachGrid();
    // The opened file is not a recording: AppendLogRow ignores the feed, and saving it does not
    // keep another file.
    m_recording = false;
    m_keepPrevious = false;
    // A refused file leaves the table closed, as before. A kill or a logout during the read of a
    // big log is not kept waiting for the end of it.
    m_rec.open(path, nullptr,
               [this](qint64, qint64) { return !(m_host.interrupted && m_host.interrupted()); });
    applyState();
    if (wasAttached) AttachGrid();
}

void Tf_log::DeleteUp() {
    // Without a grid there is no current row, and the recorder is asked with -1.
    const int current = m_attached ? m_grid->currentIndex().row() : -1;
    const int now = m_rec.deleteUp(current);
    if (now < 0) return;
    reloadGrid();
    applyState();
    // The row that is current afterwards is selected again after the reload.
    if (m_attached) m_grid->setCurrentIndex(m_model->index(now, 0));
}

void Tf_log::DeleteDown() {
    const int current = m_attached ? m_grid->currentIndex().row() : -1;
    const int now = m_rec.deleteDown(current);
    if (now < 0) return;
    reloadGrid();
    applyState();
    if (m_attached) m_grid->setCurrentIndex(m_model->index(now, 0));
}

void Tf_log::closeEvent(QCloseEvent* event) {
    // The window lives on its tab until the program ends.
    if (m_s.proto.Shutdown) {
        event->accept();
        return;
    }
    event->ignore();
}

void Tf_log::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A click on the window itself opens the read dialog, but only in states where reading is
    // allowed.
    if (logStateRow(m_state).read) ReadLog();
}
