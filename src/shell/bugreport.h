#pragma once
// Tf_bugreport: the exchange report's holder inside the main window. It is never shown; it turns
// the recorder's start and stop into the messages and error dialogs the user sees. The recorder
// itself (ExchangeReport) is headless and lives as long as the main window.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class ExchangeReport;
class QWidget;

// An error of the report system as the error dialog shows it.
struct BugReportError {
    QString caption; // "Ошибка системы BUGreport"
    QString text;
    QString hint;
    QString details; // the reason, shown in the dialog's details
};
using BugReportErrorHandler = std::function<void(const BugReportError&)>;
// Replaces the error dialog for the whole program (tests); empty: the real dialog.
void SetBugReportErrorHandler(BugReportErrorHandler handler);
// Shows the report system's error dialog (or hands it to the handler).
void ShowBugReportError(QWidget* parent, const BugReportError& e);

class Tf_bugreport : public QObject {
    Q_OBJECT
  public:
    Tf_bugreport(ExchangeReport& report, QWidget* owner);

    // Starts a recording; false (after the error dialog) when the file cannot be created.
    bool Start();
    // Ends the recording and packs it. Silent on success when quiet (shut-down); failures are
    // always shown, since the raw file they leave behind is the user's data.
    void Stop(bool quiet);

    static inline const QString kCaption = QStringLiteral("Ошибка системы BUGreport");

  private:
    ExchangeReport& m_report;
    QPointer<QWidget> m_owner;
};

// The holder of the running program; null until the report system is first used.
extern QPointer<Tf_bugreport> f_bugreport;
