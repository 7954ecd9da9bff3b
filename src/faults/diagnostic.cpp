/*
 * Builds the diagnostic tab: a three-column code table with copy and save actions beside the
 * subtitle, plus read and clear actions that the main window places itself. Every change to the
 * busy flag, the main window's permission or the listed codes goes through applyState. applyState
 * derives a DiagnosticState and enables the four actions from that state's row in kStateTable.
 * Refresh empties the view, marks the window busy, stops any test or run, reads the codes through
 * the engine with remarks looked up in the remark table, shows them and saves the remarks. Clear
 * asks first, clears the codes through the engine, then re-reads them with Refresh.
 */
#include "faults/diagnostic.h"

#include "link/engine.h"
#include "protocol/consumercall.h"
#include "protocol/faultcodes.h"
#include "protocol/session.h"
#include "storage/safefile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Columns: read, clear, copy, save.
constexpr DiagnosticStateRow kStateTable[] = {
    {false, false, false, false}, // Held
    {false, false, true, true},   // HeldCodes
    {true, true, false, false},   // Empty
    {true, true, true, true},     // Codes
    // Busy: the list is being replaced; nothing of it can be copied until the answer is in.
    {false, false, false, false},
};
} // namespace

// kStateTable is indexed by the enum's value, so its rows must stay in the enum's declaration
// order. For example, Codes is 3, which selects the fourth row, where all four actions are on.
const DiagnosticStateRow& diagnosticStateRow(DiagnosticState state) {
    return kStateTable[int(state)];
}

Tf_Diagnostic::Tf_Diagnostic(KametEngine& engine, DiagnosticHost host, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_host(std::move(host)) {
    setObjectName(QStringLiteral("f_Diagnostic"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    title = new QLabel(QStringLiteral("Опрос ECU"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    subtitle = new QLabel(this);
    list = new QTableWidget(0, 3, this);
    list->setObjectName(QStringLiteral("list"));
    list->setHorizontalHeaderLabels({QStringLiteral("Код ошибки"),
                                     QStringLiteral("Кол-во запусков"),
                                     QStringLiteral("Причина ошибки")});
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->verticalHeader()->hide();
    list->setColumnWidth(0, 80);
    list->setColumnWidth(1, 110);
    list->horizontalHeader()->setStretchLastSection(true);
    list->setTextElideMode(Qt::ElideRight);
    list->setWordWrap(false);
    // Copy and save sit beside the subtitle, clear of the main window's read and clear.
    actCopy = new QAction(QStringLiteral("Копировать"), this);
    actCopy->setObjectName(QStringLiteral("actCopy"));
    actCopy->setToolTip(QStringLiteral("Скопировать коды в буфер обмена, по строке на код"));
    // With WidgetWithChildrenShortcut, Ctrl+C fires only while focus is inside this window, so it
    // does not take copy away from the main window's other widgets.
    actCopy->setShortcut(QKeySequence::Copy);
    actCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actSave = new QAction(QStringLiteral("Сохранить в файл..."), this);
    actSave->setObjectName(QStringLiteral("actSave"));
    actSave->setToolTip(QStringLiteral("Сохранить коды в текстовый файл, по строке на код"));
    connect(actCopy, &QAction::triggered, this, &Tf_Diagnostic::CopyCodes);
    connect(actSave, &QAction::triggered, this, &Tf_Diagnostic::SaveCodesAs);
    // The action must be added to this widget, not only to the list, for its shortcut to work
    // anywhere in the window.
    addAction(actCopy);
    // A right-click on the list shows the actions added to it, here copy and save.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->addAction(actCopy);
    list->addAction(actSave);
    auto* row = new QHBoxLayout;
    row->addWidget(subtitle, 1);
    for (QAction* a : {actCopy, actSave}) {
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        row->addWidget(b);
    }
    layout->addWidget(title);
    layout->addLayout(row);
    layout->addWidget(list, 1);

    actErrorGetList = new QAction(QStringLiteral("Обновить"), this);
    actErrorGetList->setToolTip(QStringLiteral("Диагностика"));
    actErrorClear = new QAction(QStringLiteral("Сбросить"), this);
    actErrorClear->setToolTip(QStringLiteral("Очистить список диагностики"));
    connect(actErrorGetList, &QAction::triggered, this, &Tf_Diagnostic::Refresh);
    connect(actErrorClear, &QAction::triggered, this, &Tf_Diagnostic::Clear);
    // applyState reads all four actions, so it runs only after they exist. With no rows, no A/T
    // title and nothing held, the state comes out as Empty: read and clear are on, copy and save
    // are off.
    applyState();

    // A missing or unreadable file leaves the table empty; one that could not be read is kept
    // as .bak before the table replaces it (the main window says so at start).
    if (!m_host.remarkFile.isEmpty()) m_remarks.Load(m_host.remarkFile);
}

Tf_Diagnostic::~Tf_Diagnostic() {
    SaveRemarks();
}

// Nothing is written when nothing changed or no file is set. A successful save clears the changed
// flag, so later calls do nothing. A failed save leaves the flag set, so each later call tries
// again, but only the first failure is reported.
void Tf_Diagnostic::SaveRemarks() {
    if (!m_remarks.Changed() || m_host.remarkFile.isEmpty()) return;
    if (m_remarks.Save(m_host.remarkFile)) {
        m_remarks.ClearChanged();
        return;
    }
    if (m_saveFailureSaid) return;
    m_saveFailureSaid = true;
    const QString text =
        QStringLiteral("Примечания к кодам неисправностей не сохранены: %1: %2")
            .arg(QDir::toNativeSeparators(m_host.remarkFile), m_remarks.LastError());
    if (m_host.statusWarn)
        m_host.statusWarn(text);
    else
        qWarning("%s", qPrintable(text));
}

void Tf_Diagnostic::SetActionsEnabled(bool enabled) {
    m_allowed = enabled;
    applyState();
}

// Busy wins over everything else. "A list on screen" means CodesText is not empty, so an A/T title
// with a hidden table also counts as codes.
DiagnosticState Tf_Diagnostic::deriveState() const {
    if (m_busy) return DiagnosticState::Busy;
    const bool codes = !CodesText().isEmpty();
    if (!m_allowed) return codes ? DiagnosticState::HeldCodes : DiagnosticState::Held;
    return codes ? DiagnosticState::Codes : DiagnosticState::Empty;
}

void Tf_Diagnostic::applyState() {
    m_state = deriveState();
    const DiagnosticStateRow& row = diagnosticStateRow(m_state);
    actErrorGetList->setEnabled(row.read);
    actErrorClear->setEnabled(row.clear);
    actCopy->setEnabled(row.copy);
    actSave->setEnabled(row.save);
}

// The actions are set before the host hears of the change. If the host answers through
// SetActionsEnabled, the state is simply derived again with the new permission.
void Tf_Diagnostic::setBusy(bool busy) {
    m_busy = busy;
    applyState();
    // The main window answers with what it allows now, through SetActionsEnabled.
    if (m_host.exchangeChanged) m_host.exchangeChanged(busy);
}

void Tf_Diagnostic::SetGridFont(const QFont& font, int) {
    list->setFont(font);
    list->horizontalHeader()->setFont(font);
}

// An A/T result hides the table because its answer is the single title line. Rows are appended, so
// the caller must have emptied the table first. A negative count shows as an empty cell.
void Tf_Diagnostic::showResult(const FaultReadResult& r) {
    list->setVisible(!r.at);
    for (const FaultCodeRow& row : r.rows) {
        const int n = list->rowCount();
        list->insertRow(n);
        auto* code = new QTableWidgetItem(row.code);
        code->setTextAlignment(Qt::AlignCenter);
        auto* count = new QTableWidgetItem(row.count >= 0 ? QString::number(row.count) : QString());
        count->setTextAlignment(Qt::AlignCenter);
        auto* remark = new QTableWidgetItem(row.remark);
        remark->setToolTip(row.remark);
        list->setItem(n, 0, code);
        list->setItem(n, 1, count);
        list->setItem(n, 2, remark);
    }
    list->sortItems(0); // ordered by code, as the list has always been
    m_atTitle = r.at ? r.AtTitle() : QString();
    if (r.at) title->setText(r.AtTitle());
    // The subtitle is stamped with the time the result was shown, not the time the read began.
    subtitle->setText(FaultListSubtitle(QDateTime::currentDateTime()));
}

// An A/T title stands in for the whole list. Otherwise each row is rebuilt from its cells,
// reversing showResult: a count cell "3" gives 3, and an empty cell gives -1.
QString Tf_Diagnostic::CodesText() const {
    if (!m_atTitle.isEmpty()) return m_atTitle + QLatin1Char('\n');
    QString text;
    for (int i = 0; i < list->rowCount(); ++i) {
        FaultCodeRow row;
        auto cell = [this, i](int c) {
            return list->item(i, c) ? list->item(i, c)->text() : QString();
        };
        row.code = cell(0);
        const QString count = cell(1);
        row.count = count.isEmpty() ? -1 : count.toInt();
        row.remark = cell(2);
        text += FaultCodeLine(row) + QLatin1Char('\n');
    }
    return text;
}

void Tf_Diagnostic::CopyCodes() {
    const QString text = CodesText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// The host's warn takes the message when it is set; otherwise a warning box shows it. Either way,
// the caller only sees false.
bool Tf_Diagnostic::SaveCodes(const QString& path) {
    // Checked writes and a rename only when the whole text is on disk: a full disk keeps the
    // old file and says so in Russian.
    QString why;
    if (!kamet::writeFileAtomically(path, CodesText().toUtf8(), &why)) {
        const QString text = QStringLiteral("Не удалось сохранить коды в файл \"%1\": %2")
                                 .arg(QDir::toNativeSeparators(path), why);
        if (m_host.warn)
            m_host.warn(QStringLiteral("Сохранение кодов"), text);
        else
            QMessageBox::warning(this, QStringLiteral("Сохранение кодов"), text);
        return false;
    }
    return true;
}

// The suggested name is the save folder (or the home folder when none is set) plus a file name
// carrying today's date as yyyy-MM-dd. An empty answer from the dialog or the host cancels the
// save.
void Tf_Diagnostic::SaveCodesAs() {
    if (CodesText().isEmpty()) return;
    const QString suggested =
        QDir(m_host.saveDir.isEmpty() ? QDir::homePath() : m_host.saveDir)
            .filePath(QStringLiteral("коды ошибок %1.txt")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    const QString path =
        m_host.askSaveFile
            ? m_host.askSaveFile(suggested)
            : QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить коды ошибок"), suggested,
                                           QStringLiteral("Текст (*.txt);;Все файлы (*)"));
    if (!path.isEmpty()) SaveCodes(path);
}

void Tf_Diagnostic::Refresh() {
    // Served inside another exchange's wait, a read would nest a second exchange in it.
    if (!diagnosticStateRow(m_state).read || m_engine.exchangeBusy()) return;
    title->setText(QStringLiteral("Опрос"));
    // The table is hidden in advance for the A/T profile, matching what showResult will do with
    // its answer.
    list->setVisible(m_engine.profile() != ProfileAT);
    list->setRowCount(0);
    m_atTitle.clear();
    subtitle->clear();
    setBusy(true);
    // The stops and the read both run inside the try, so if any of them throws, setBusy(false)
    // below still runs and the actions do not stay disabled.
    try {
        if (m_host.testModeOn && m_host.testModeOn() && m_host.stopActiveTest)
            m_host.stopActiveTest();
        if (m_host.runGoing && m_host.runGoing() && m_host.runStop) m_host.runStop();
        // The read leaves the link stopped and ready, also when it fails.
        const FaultReadResult r = m_engine.readFaultCodes(
            [this](const QString& code) { return m_remarks.FindRemark(code); });
        // A Busy outcome shows nothing and leaves the view empty, as it was cleared above.
        if (r.outcome != FaultReadResult::Outcome::Busy) showResult(r);
    } catch (const std::exception& e) {
        NoteConsumerFailure(m_engine.consumerSession(), e);
    }
    // Codes met for the first time are written at once, so a file that cannot take them is
    // said while the user is looking.
    SaveRemarks();
    setBusy(false);
}

void Tf_Diagnostic::Clear() {
    if (!diagnosticStateRow(m_state).clear || m_engine.exchangeBusy()) return;
    // Wiping the codes cannot be undone: the ECU forgets them and what it counted.
    const QString caption = QStringLiteral("Сброс кодов ошибок");
    const QString question = QStringLiteral("Стереть коды ошибок в памяти ЭБУ?\n"
                                            "Сохранённые коды и счётчики запусков будут потеряны.");
    const bool yes = m_host.confirm ? m_host.confirm(caption, question)
                                    : QMessageBox::question(this, caption, question,
                                                            QMessageBox::Yes | QMessageBox::No,
                                                            QMessageBox::No) == QMessageBox::Yes;
    // The engine is checked again because the modal question runs an event loop, during which
    // another exchange may have started.
    if (!yes || m_engine.exchangeBusy()) return;
    title->setText(QStringLiteral("Сброс"));
    list->setRowCount(0);
    m_atTitle.clear();
    subtitle->clear();
    setBusy(true);
    const bool cleared = m_engine.clearFaultCodes();
    setBusy(false);
    // Refresh runs only after setBusy(false), because its guard refuses to read while the state is
    // Busy.
    if (cleared) Refresh();
}
