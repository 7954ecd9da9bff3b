#include "faults/diagnostic.h"

#include "link/engine.h"
#include "protocol/faultcodes.h"
#include "protocol/session.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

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
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addWidget(list, 1);

    actErrorGetList = new QAction(QStringLiteral("Обновить"), this);
    actErrorGetList->setToolTip(QStringLiteral("Диагностика"));
    actErrorClear = new QAction(QStringLiteral("Сбросить"), this);
    actErrorClear->setToolTip(QStringLiteral("Очистить список диагностики"));
    connect(actErrorGetList, &QAction::triggered, this, &Tf_Diagnostic::Refresh);
    connect(actErrorClear, &QAction::triggered, this, &Tf_Diagnostic::Clear);

    // A missing or unreadable file leaves the table empty; one that could not be read is kept
    // as .bak before the table replaces it (the main window says so at start).
    if (!m_host.remarkFile.isEmpty()) m_remarks.Load(m_host.remarkFile);
}

Tf_Diagnostic::~Tf_Diagnostic() {
    SaveRemarks();
}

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
    if (m_host.warn)
        m_host.warn(text);
    else
        qWarning("%s", qPrintable(text));
}

void Tf_Diagnostic::SetActionsEnabled(bool enabled) {
    actErrorGetList->setEnabled(enabled);
    actErrorClear->setEnabled(enabled);
    if (m_host.setMainActionsEnabled) m_host.setMainActionsEnabled(enabled);
}

void Tf_Diagnostic::SetGridFont(const QFont& font, int) {
    list->setFont(font);
    list->horizontalHeader()->setFont(font);
}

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
    if (r.at) title->setText(r.AtTitle());
    subtitle->setText(FaultListSubtitle(QDateTime::currentDateTime()));
}

void Tf_Diagnostic::Refresh() {
    // Served inside another exchange's wait, a read would nest a second exchange in it.
    if (!actErrorGetList->isEnabled() || m_busy || m_engine.exchangeBusy()) return;
    m_busy = true;
    title->setText(QStringLiteral("Опрос"));
    list->setVisible(m_engine.session().ecu.Profile != ProfileAT);
    SetActionsEnabled(false);
    list->setRowCount(0);
    subtitle->clear();
    try {
        if (m_host.testModeOn && m_host.testModeOn() && m_host.stopActiveTest)
            m_host.stopActiveTest();
        if (m_host.stopActionEnabled && m_host.stopActionEnabled() && m_host.runStop)
            m_host.runStop();
        // The read leaves the link stopped and ready, also when it fails.
        const FaultReadResult r = m_engine.readFaultCodes(
            [this](const QString& code) { return m_remarks.FindRemark(code); });
        if (r.outcome != FaultReadResult::Outcome::Busy) showResult(r);
    } catch (const std::exception&) {
    }
    // Codes met for the first time are written at once, so a file that cannot take them is
    // said while the user is looking.
    SaveRemarks();
    SetActionsEnabled(true);
    m_busy = false;
}

void Tf_Diagnostic::Clear() {
    if (!actErrorClear->isEnabled() || m_busy || m_engine.exchangeBusy()) return;
    title->setText(QStringLiteral("Сброс"));
    SetActionsEnabled(false);
    list->setRowCount(0);
    subtitle->clear();
    m_busy = true;
    const bool cleared = m_engine.clearFaultCodes();
    m_busy = false;
    SetActionsEnabled(true);
    if (cleared) Refresh();
}
