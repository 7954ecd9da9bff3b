/*
 * Turns any exception that escapes Qt event delivery into an error report.
 * KametApplication::notify catches the exception and hands it to
 * ExceptionReporter::HandleException. That converts it to an ErrorInfo, builds a Tf_DialogError,
 * fills in the hint and the exception, and runs the dialog modally. While a dialog is already
 * open, or once aboutToQuit has fired, a later error gets only a critical message box.
 * TopMostsPushedBack keeps stay-on-top windows lowered for as long as one report lasts.
 */
#include "shell/errordialog.h"
#include "shell/apptitle.h"
#include "shell/icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdlib>
#include <cxxabi.h>
#include <system_error>
#include <typeinfo>

namespace kamet {

namespace {

// __cxa_demangle allocates its result with malloc and returns null with a nonzero status on
// failure; the raw name is then kept, and freeing a null pointer does nothing. Example:
// "St12system_error" becomes "std::system_error".
QString demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = status == 0 && d ? QString::fromLatin1(d) : QString::fromLatin1(name);
    std::free(d);
    return out;
}

// The hex part shows only the low 32 bits while the decimal part shows the full value. Example:
// code -1 gives "Код ошибки: FFFFFFFF (-1)."; code 5 gives "00000005 (5)". The message also gains
// a period.
QString codeLine(const QString& message, long long code) {
    // Eight hexadecimal digits of the 32-bit code, then the code in decimal.
    const quint32 bits = quint32(code);
    return QStringLiteral("%1.\nКод ошибки: %2 (%3).")
        .arg(message)
        .arg(QStringLiteral("%1").arg(bits, 8, 16, QLatin1Char('0')).toUpper())
        .arg(code);
}

// While an error is reported, windows that stay on top (the wait window) step back so that
// they cannot hide the error dialog or the message box; afterwards they stay on top again.
class TopMostsPushedBack {
  public:
    // Only visible windows that carry the stay-on-top flag are taken. Clearing the flag hides a
    // window, so show() brings it back as an ordinary window.
    TopMostsPushedBack() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || !(w->windowFlags() & Qt::WindowStaysOnTopHint)) continue;
            w->setWindowFlag(Qt::WindowStaysOnTopHint, false); // hides the window
            w->show();
            // QPointer turns null if the window is deleted during the report, so the destructor
            // skips it.
            m_windows << w;
        }
    }
    // Runs when HandleException leaves its try block, on the normal path and when a step throws
    // alike.
    ~TopMostsPushedBack() {
        for (const QPointer<QWidget>& w : std::as_const(m_windows)) {
            if (!w) continue;
            // A window closed meanwhile stays closed.
            const bool visible = w->isVisible();
            // Setting the flag hides the window again, which is why visibility is read before this
            // line.
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            if (visible) w->show();
        }
    }
    // A copy would restore the same windows a second time.
    TopMostsPushedBack(const TopMostsPushedBack&) = delete;
    TopMostsPushedBack& operator=(const TopMostsPushedBack&) = delete;

  private:
    QList<QPointer<QWidget>> m_windows;
};

} // namespace

// kind stays Other, and code and address stay 0. The details therefore show the message with a
// period and no address row.
ErrorInfo ErrorInfo::fromMessage(const QString& message, const QString& className) {
    ErrorInfo e;
    e.message = message;
    e.className = className;
    return e;
}

// The exception is rethrown so it can be sorted by type. std::system_error must be caught before
// std::exception because it derives from it. A null pointer throws nothing and leaves a default
// ErrorInfo with an empty message.
ErrorInfo ErrorInfo::fromException(std::exception_ptr ep) {
    ErrorInfo e;
    try {
        if (ep) std::rethrow_exception(ep);
    } catch (const std::system_error& se) {
        e.kind = Kind::InOut;
        e.message = QString::fromLocal8Bit(se.what());
        // typeid on the reference yields the dynamic type, so a derived class such as
        // std::ios_base::failure is named as itself.
        e.className = demangle(typeid(se).name());
        e.code = se.code().value();
    } catch (const std::exception& ex) {
        e.message = QString::fromLocal8Bit(ex.what());
        e.className = demangle(typeid(ex).name());
    } catch (...) {
        // Non-standard exceptions carry no class name, so the type field stays empty and its label
        // is greyed.
        e.message = QStringLiteral("Неизвестная ошибка");
    }
    return e;
}

// The period is added before the cut. A multi-line message therefore loses it: "Нет порта\nCOM3"
// gives "Нет порта", while "Нет порта" gives "Нет порта.". Trimming first keeps a trailing line
// break from cutting everything, and an empty message gives ".".
QString errorShortText(const QString& message) {
    QString t = message.trimmed() + QLatin1Char('.');
    const qsizetype br = t.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (br >= 0) t.truncate(br);
    return t;
}

// Example: kind InOut, message "read failed", code 5, module "m" gives "Модуль m.\nread
// failed.\nКод ошибки: 00000005 (5).".
QString errorDetailsText(const ErrorInfo& e, const QString& moduleName) {
    QString m = e.message.trimmed();
    switch (e.kind) {
    case ErrorInfo::Kind::InOut:
    case ErrorInfo::Kind::OleSys:
    case ErrorInfo::Kind::External:
        m = codeLine(m, e.code);
        break;
    case ErrorInfo::Kind::Ole: {
        const QString src = e.source.trimmed();
        // The source goes on its own line only when it is non-empty and differs from the message
        // ignoring case, so a repeated text is not shown twice.
        if (!src.isEmpty() && src.compare(m, Qt::CaseInsensitive) != 0)
            m += QStringLiteral("\n") + src;
        m = codeLine(m, e.code);
        break;
    }
    // Other gets no code line.
    case ErrorInfo::Kind::Other:
        m += QLatin1Char('.');
        break;
    }
    return QStringLiteral("Модуль %1.\n%2").arg(moduleName, m);
}

// ---------------------------------------------------------------------------------------------

Tf_DialogError::Tf_DialogError(QWidget* parent) : QDialog(parent) {
    // Each widget gets an object name equal to its field name, so it can also be found with
    // findChild.
    setObjectName(QStringLiteral("f_DialogError"));
    setWindowTitle(QStringLiteral("Ошибка"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // This pops one override cursor, so a busy cursor left by the failing code does not stay over
    // the dialog.
    QApplication::restoreOverrideCursor();

    auto* top = new QWidget(this);
    image = new QLabel(top);
    // Our own pictures: the desktop's style may have none (or an empty one off screen).
    setWindowIcon(ProgramIcon());
    image->setObjectName(QStringLiteral("image"));
    image->setPixmap(KametIcon(QStringLiteral("error")).pixmap(32, 32));
    image->setFixedSize(32, 32);
    meInfo = new QPlainTextEdit(top);
    meInfo->setObjectName(QStringLiteral("meInfo"));
    meInfo->setReadOnly(true);
    meInfo->setFrameShape(QFrame::NoFrame);
    // A fixed height and a Base colour equal to the window colour make the text box look like a
    // label while its text stays selectable.
    meInfo->setFixedHeight(48);
    QPalette pal = meInfo->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Window));
    meInfo->setPalette(pal);

    auto* hint = new QGroupBox(QStringLiteral("Совет"), top);
    auto* hintIcon = new QLabel(hint);
    hintIcon->setObjectName(QStringLiteral("hintIcon"));
    hintIcon->setPixmap(KametIcon(QStringLiteral("hint")).pixmap(32, 32));
    hintIcon->setAlignment(Qt::AlignTop);
    meHInfo = new QPlainTextEdit(hint);
    meHInfo->setObjectName(QStringLiteral("meHInfo"));
    meHInfo->setReadOnly(true);
    meHInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* hl = new QHBoxLayout(hint);
    hl->addWidget(hintIcon);
    hl->addWidget(meHInfo, 1);

    btnDetails = new QPushButton(QStringLiteral("Дополнительно >>"), top);
    btnDetails->setObjectName(QStringLiteral("btnDetails"));
    btnDetails->setToolTip(QStringLiteral("Дополнительная информация"));
    // Disabled until SetException supplies something to show.
    btnDetails->setEnabled(false);
    // Without autoDefault, Enter goes to Button1, the default button.
    btnDetails->setAutoDefault(false);
    Button1 = new QPushButton(QStringLiteral("Закрыть"), top);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);

    auto* tl = new QGridLayout(top);
    tl->setContentsMargins(8, 8, 8, 4);
    tl->addWidget(image, 0, 0, Qt::AlignTop);
    tl->addWidget(meInfo, 0, 1);
    tl->addWidget(hint, 1, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDetails);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    tl->addLayout(buttons, 2, 0, 1, 2);

    DetailsPanel = new QWidget(this);
    DetailsPanel->setObjectName(QStringLiteral("DetailsPanel"));
    // Collapsing subtracts this height from m_expandedHeight: 327 - 121 = 206.
    DetailsPanel->setFixedHeight(121);
    laAddress = new QLabel(QStringLiteral("Адрес ошибки: "), DetailsPanel);
    laType = new QLabel(QStringLiteral("Тип ошибки: "), DetailsPanel);
    ErrorAddress = new QLineEdit(DetailsPanel);
    ErrorAddress->setObjectName(QStringLiteral("ErrorAddress"));
    ErrorAddress->setReadOnly(true);
    ErrorType = new QLineEdit(DetailsPanel);
    ErrorType->setObjectName(QStringLiteral("ErrorType"));
    ErrorType->setReadOnly(true);
    MessageText = new QPlainTextEdit(DetailsPanel);
    MessageText->setObjectName(QStringLiteral("MessageText"));
    MessageText->setReadOnly(true);
    MessageText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* dl = new QGridLayout(DetailsPanel);
    dl->setContentsMargins(8, 4, 8, 8);
    dl->addWidget(laAddress, 0, 0);
    dl->addWidget(ErrorAddress, 0, 1);
    dl->addWidget(laType, 1, 0);
    dl->addWidget(ErrorType, 1, 1);
    dl->addWidget(MessageText, 2, 0, 1, 2);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(top, 1);
    lay->addWidget(DetailsPanel);

    connect(btnDetails, &QPushButton::clicked, this, &Tf_DialogError::toggleDetails);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    // Escape and F1 must reach eventFilter even when focus sits in a text edit. Only children that
    // exist at this point are covered.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);

    // The panel is still visible here, so the toggle hides it and shrinks the dialog to 206.
    // fillDetails is not reached on that path.
    resize(363, m_expandedHeight);
    toggleDetails(); // starts collapsed
}

void Tf_DialogError::SetInfo(const QString& text) {
    meInfo->setPlainText(text);
}
void Tf_DialogError::SetHint(const QString& text) {
    meHInfo->setPlainText(text);
}

void Tf_DialogError::SetException(const ErrorInfo& e) {
    m_error = e;
    m_hasError = true;
    m_helpContext = e.helpContext;
    // The help button appears only for a nonzero context.
    setWindowFlag(Qt::WindowContextHelpButtonHint, m_helpContext != 0);
    meInfo->setPlainText(errorShortText(e.message));
    btnDetails->setEnabled(true);
    // An open panel is refilled at once; a closed one is filled when it is opened.
    if (detailsShown()) fillDetails();
}

bool Tf_DialogError::detailsShown() const {
    return !DetailsPanel->isHidden();
}

void Tf_DialogError::toggleDetails() {
    // Updates stay off so the half-done relayout is never painted.
    setUpdatesEnabled(false);
    if (detailsShown()) {
        DetailsPanel->hide();
        btnDetails->setText(QStringLiteral("Дополнительно >>"));
        layout()->activate(); // let the minimum size shrink before asking for the smaller size
        resize(width(), m_expandedHeight - DetailsPanel->height());
    } else {
        DetailsPanel->show();
        btnDetails->setText(QStringLiteral("<< Дополнительно"));
        layout()->activate();
        resize(width(), m_expandedHeight);
        fillDetails();
    }
    setUpdatesEnabled(true);
}

// Does nothing before SetException.
void Tf_DialogError::fillDetails() {
    if (!m_hasError) return;
    // Without a loaded-module lookup the raising address belongs to the program itself.
    const quintptr relative = m_error.address >= 4096 ? m_error.address - 4096 : 0;
    laAddress->setEnabled(relative != 0);
    // With no address known the line would only show 00000000: it is left out.
    laAddress->setVisible(m_error.address != 0);
    ErrorAddress->setVisible(m_error.address != 0);
    // Only the low 32 bits are shown, as 8 upper-case digits: 0x1234ABCD5678 shows "ABCD5678".
    ErrorAddress->setText(QStringLiteral("%1")
                              .arg(quint64(m_error.address) & 0xFFFFFFFFu, 8, 16, QLatin1Char('0'))
                              .toUpper());
    ErrorType->setText(m_error.className);
    laType->setEnabled(!m_error.className.isEmpty());
    // Only the executable's file name is used, not its folder.
    QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    MessageText->setPlainText(errorDetailsText(m_error, module));
}

void Tf_DialogError::keyPressEvent(QKeyEvent* e) {
    // F1 is swallowed even without a help context, so QDialog never sees it.
    if (e->key() == Qt::Key_F1) {
        if (m_helpContext != 0) emit helpRequested(m_helpContext);
        return;
    }
    QDialog::keyPressEvent(e);
}

void Tf_DialogError::showEvent(QShowEvent* e) {
    // An error may come from any window, so the dialog stands in the middle of the screen
    // rather than over its owner; later toggles of the details keep that top-left corner.
    if (!m_placed) {
        m_placed = true;
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        // The owner's screen is used, otherwise the primary screen; with neither, the position is
        // left alone.
        QScreen* s = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        if (s) {
            const QRect area = s->availableGeometry();
            move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        }
    }
    QDialog::showEvent(e);
}

bool Tf_DialogError::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Escape rejects from any filtered child, including ones that would otherwise consume the
        // key.
        if (ke->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
        if (ke->key() == Qt::Key_F1) {
            if (m_helpContext != 0) emit helpRequested(m_helpContext);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

ExceptionReporter::ExceptionReporter(QObject* parent) : QObject(parent) {}

void ExceptionReporter::HandleException(QObject* sender, std::exception_ptr e) {
    HandleException(sender, ErrorInfo::fromException(e));
}

void ExceptionReporter::HandleException(QObject*, const ErrorInfo& e) {
    // Once the shutdown query answers true, the error is dropped without any report.
    if (m_shutdown && m_shutdown()) return;
    // Every nested override cursor is popped, not just one.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    try {
        const TopMostsPushedBack pushedBack;
        // exec() runs a nested event loop, so an exception raised while the dialog is open
        // re-enters here with m_shown set and gets only the message box.
        if (m_shown || m_terminating) {
            const QString text = e.message + QLatin1Char('.');
            if (m_runBox)
                m_runBox(text);
            else
                QMessageBox::critical(m_owner, ApplicationTitle(), text, QMessageBox::Ok);
            return;
        }
        m_shown = true;
        // The guard resets m_shown and deletes the dialog even when the runner throws. delete on
        // data() is a no-op if the dialog is already gone.
        struct Clear {
            ExceptionReporter* r;
            ~Clear() {
                r->m_shown = false;
                delete r->m_dialog.data();
                r->m_dialog = nullptr;
            }
        } clear{this};
        m_dialog = new Tf_DialogError(m_owner);
        m_dialog->SetInfo(QString());
        m_dialog->SetHint(kHint);
        m_dialog->SetException(e);
        if (m_runDialog)
            m_runDialog(*m_dialog);
        else
            m_dialog->exec();
    } catch (...) {
        // A fault while reporting a fault must not loop.
    }
}

// ---------------------------------------------------------------------------------------------

KametApplication::KametApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(ProgramIcon());
    // The reporter is parented to the application and is destroyed with it.
    m_reporter = new ExceptionReporter(this);
    // After aboutToQuit, errors get only the message box.
    connect(this, &QCoreApplication::aboutToQuit, this,
            [this] { m_reporter->setTerminating(true); });
}

KametApplication::~KametApplication() = default;

bool KametApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Returning false reports the event as unhandled, and the application keeps running.
        m_reporter->HandleException(receiver, std::current_exception());
        return false;
    }
}

} // namespace kamet
