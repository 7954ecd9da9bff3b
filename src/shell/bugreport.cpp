/*
 * Connects the report recorder to the user. Start and Stop call the recorder and turn its outcomes
 * into either an information message or the report system's error dialog. Every error passes
 * through one function. That function hands it to a program-wide handler when one is set, and
 * otherwise runs the modal error dialog.
 */
#include "shell/bugreport.h"

#include "report/exchangereport.h"
#include "shell/apptitle.h"
#include "shell/errordialog.h"
#include "shell/mainwindow.h"

#include <QDir>
#include <QMessageBox>

QPointer<Tf_bugreport> f_bugreport;

namespace {

// A function-local static, so the handler exists on first use whatever the static initialisation
// order. It is empty until SetBugReportErrorHandler stores one.
BugReportErrorHandler& errorHandler() {
    static BugReportErrorHandler handler;
    return handler;
}

// Wraps a path in double quotes after converting it to the platform's separators, so paths read
// the same in every message.
QString quoted(const QString& path) {
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

} // namespace

void SetBugReportErrorHandler(BugReportErrorHandler handler) {
    errorHandler() = std::move(handler);
}

void ShowBugReportError(QWidget* parent, const BugReportError& e) {
    // A set handler replaces the dialog completely; nothing is shown on screen then.
    if (errorHandler()) {
        errorHandler()(e);
        return;
    }
    kamet::Tf_DialogError dialog(parent);
    dialog.setWindowTitle(e.caption);
    dialog.SetException(kamet::ErrorInfo::fromMessage(e.details));
    dialog.SetInfo(e.text);
    dialog.SetHint(e.hint);
    dialog.exec();
}

Tf_bugreport::Tf_bugreport(ExchangeReport& report, QWidget* owner)
    : QObject(owner), m_report(report), m_owner(owner) {
    setObjectName(QStringLiteral("f_bugreport"));
}

bool Tf_bugreport::Start() {
    QString why;
    if (m_report.ReportStart(&why)) return true;
    // The text names the archive the user asked for, while the details name the raw file and the
    // recorder's reason.
    ShowBugReportError(m_owner,
                       {kCaption,
                        QStringLiteral("Ошибка создания файла ") + quoted(m_report.ArchivePath()),
                        kamet::ExceptionReporter::kHint,
                        QDir::toNativeSeparators(m_report.RawPath()) + QStringLiteral(": ") + why});
    return false;
}

void Tf_bugreport::Stop(bool quiet) {
    using Outcome = ExchangeReport::StopResult::Outcome;
    const ExchangeReport::StopResult r = m_report.ReportStop();
    const QString raw = QDir::toNativeSeparators(m_report.RawPath());
    // At shut-down the main window is going away: a dialog then stands on its own.
    QWidget* parent = quiet ? nullptr : m_owner.data();
    // Nothing shows no message. Quiet silences only the success message. Both failures are
    // reported either way, without a parent during shut-down.
    switch (r.outcome) {
    case Outcome::Nothing:
        break;
    case Outcome::Packed:
        if (!quiet)
            ShowKametMessage({m_owner, int(QMessageBox::Information), kamet::ApplicationTitle(),
                              QStringLiteral("Создан файл:\n") +
                                  QDir::toNativeSeparators(m_report.ArchivePath())});
        break;
    case Outcome::PackFailed:
        // The pack failed but the raw records remain, so the details point the user at the raw
        // file.
        ShowBugReportError(
            parent,
            {kCaption, QStringLiteral("Ошибка записи в файл ") + quoted(m_report.ArchivePath()),
             kamet::ExceptionReporter::kHint,
             r.error + QStringLiteral("\nЗаписи обмена сохранены в файле ") + raw});
        break;
    case Outcome::WriteFailed:
        ShowBugReportError(parent,
                           {kCaption, QStringLiteral("Ошибка записи в файл ") + quoted(raw),
                            kamet::ExceptionReporter::kHint,
                            QStringLiteral("Запись отчета прервана: ") + r.error +
                                QStringLiteral("\nЗаписанное до ошибки осталось в файле ") + raw});
        break;
    }
}
