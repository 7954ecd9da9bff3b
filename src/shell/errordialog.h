#pragma once
// The error dialog, the application-wide exception handler and the application object that
// routes every escaped exception to it.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <exception>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kamet {

// What the dialog needs to know about an exception.
struct ErrorInfo {
    enum class Kind { Other, InOut, Ole, OleSys, External };
    Kind kind = Kind::Other;
    QString message;
    QString className;
    QString source;     // Ole: where the error came from
    long long code = 0; // InOut / Ole / OleSys / External
    int helpContext = 0;
    quintptr address = 0; // where it was raised, 0 when unknown

    // std::system_error (and so std::ios_base::failure) counts as an input/output error with
    // its error code; other std::exception keep their message and class name.
    static ErrorInfo fromException(std::exception_ptr e);
    static ErrorInfo fromMessage(const QString& message, const QString& className = {});
};

// The short text: the trimmed message with a period, cut at its first line break.
QString errorShortText(const QString& message);
// The details text: "Модуль <module>." then the message per kind of exception.
QString errorDetailsText(const ErrorInfo& e, const QString& moduleName);

class Tf_DialogError : public QDialog {
    Q_OBJECT
  public:
    explicit Tf_DialogError(QWidget* parent = nullptr);

    void SetInfo(const QString& text);
    void SetHint(const QString& text);
    void SetException(const ErrorInfo& e);

    bool detailsShown() const;
    void toggleDetails();
    int helpContext() const { return m_helpContext; }
    int expandedHeight() const { return m_expandedHeight; }

    QLabel* image = nullptr;
    QPlainTextEdit* meInfo = nullptr;
    QPlainTextEdit* meHInfo = nullptr;
    QPushButton* btnDetails = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* DetailsPanel = nullptr;
    QLabel* laAddress = nullptr;
    QLabel* laType = nullptr;
    QLineEdit* ErrorAddress = nullptr;
    QLineEdit* ErrorType = nullptr;
    QPlainTextEdit* MessageText = nullptr;

  signals:
    // F1 with a help context.
    void helpRequested(int context);

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

  private:
    void fillDetails();
    bool m_placed = false;

    ErrorInfo m_error;
    bool m_hasError = false;
    int m_helpContext = 0;
    int m_expandedHeight = 327;
};

// HandleException: shows an exception that reached the application.
class ExceptionReporter : public QObject {
    Q_OBJECT
  public:
    explicit ExceptionReporter(QObject* parent = nullptr);

    // The shutdown flag: once it answers true nothing is shown.
    void setShutdownQuery(std::function<bool()> q) { m_shutdown = std::move(q); }
    // Owner of the dialog (the main window).
    void setOwner(QWidget* w) { m_owner = w; }
    // Replaceable modal steps (tests); defaults: exec() and a critical message box.
    void setDialogRunner(std::function<void(Tf_DialogError&)> run) { m_runDialog = std::move(run); }
    void setMessageBoxRunner(std::function<void(const QString&)> run) { m_runBox = std::move(run); }
    void setTerminating(bool t) { m_terminating = t; }

    void HandleException(QObject* sender, std::exception_ptr e);
    void HandleException(QObject* sender, const ErrorInfo& e);

    // The exception the open dialog shows (ShownError), or nothing.
    bool errorShown() const { return m_shown; }
    Tf_DialogError* openDialog() const { return m_dialog; }

    static inline const QString kHint =
        QStringLiteral("Сообщите об ошибке разработчику программы.");

  private:
    std::function<bool()> m_shutdown;
    std::function<void(Tf_DialogError&)> m_runDialog;
    std::function<void(const QString&)> m_runBox;
    QPointer<QWidget> m_owner;
    QPointer<Tf_DialogError> m_dialog;
    bool m_shown = false;
    bool m_terminating = false;
};

// The application: every exception that escapes an event handler ends in the error dialog.
class KametApplication : public QApplication {
    Q_OBJECT
  public:
    KametApplication(int& argc, char** argv);
    ~KametApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
    ExceptionReporter& reporter() { return *m_reporter; }

  private:
    ExceptionReporter* m_reporter;
};

} // namespace kamet
