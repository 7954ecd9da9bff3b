/*
 * Builds and drives a frameless, always-on-top tool window with a title, an icon and a wait
 * message; during the adapter search it also shows a hint and a Cancel button. WaitUi keeps at
 * most one such window. ensureWindow creates and centres it on demand, ShowWait, ShowSearch and
 * showSplash reuse it, and CloseWait hides it and schedules its deletion. Each show paints at once
 * and runs pending events, so the window is on screen before the caller's long operation
 * continues.
 */
#include "shell/waitwindow.h"
#include "shell/apptitle.h"
#include "shell/icons.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kamet {

Tf_Info::Tf_Info(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_Info"));
    // Closing the window destroys it; the QPointer in WaitUi then reads null and ensureWindow
    // builds a fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    // Showing does not take focus away from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The whole window shows a wait cursor; the Cancel button sets its own arrow cursor.
    setCursor(Qt::WaitCursor);
    setFixedSize(348, 86);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* frame = m_frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    // The frame covers the whole window; setSearching resizes it whenever the window height
    // changes.
    frame->setGeometry(rect());

    image = new QLabel(frame);
    image->setGeometry(8, 8, 32, 32);
    const QIcon icon = ProgramIcon();
    image->setPixmap(icon.pixmap(32, 32));
    setWindowIcon(icon);

    laNameProgramm = new QLabel(frame);
    laNameProgramm->setObjectName(QStringLiteral("laNameProgramm"));
    laNameProgramm->setGeometry(46, 12, 296, 23);
    laNameProgramm->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont tf(QStringLiteral("Times New Roman"));
    tf.setStyleHint(QFont::Serif);
    tf.setBold(true);
    tf.setPointSize(14);
    laNameProgramm->setFont(tf);
    QPalette black = laNameProgramm->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    laNameProgramm->setPalette(black);

    laInfo = new QLabel(frame);
    laInfo->setObjectName(QStringLiteral("laInfo"));
    laInfo->setGeometry(8, 48, 333, 30);
    laInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    laInfo->setWordWrap(true);
    QFont inf(QStringLiteral("MS Sans Serif"));
    inf.setStyleHint(QFont::SansSerif);
    inf.setBold(true);
    inf.setPointSize(10);
    laInfo->setFont(inf);
    QPalette blue = laInfo->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    laInfo->setPalette(blue);
    laInfo->setText(QStringLiteral("Ждите..."));

    laHint = new QLabel(frame);
    laHint->setObjectName(QStringLiteral("laHint"));
    // The hint sits below the normal 86-pixel height, so it can only be seen once setSearching
    // enlarges the window.
    laHint->setGeometry(8, 82, 333, 34);
    laHint->setWordWrap(true);
    laHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette dark = laHint->palette();
    dark.setColor(QPalette::WindowText, Qt::black);
    laHint->setPalette(dark);
    laHint->setText(SearchHintText());
    laHint->hide();

    btnCancel = new QPushButton(QStringLiteral("Отмена"), frame);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setToolTip(QStringLiteral("Прекратить поиск и закрыть порт"));
    btnCancel->setCursor(Qt::ArrowCursor);
    btnCancel->adjustSize();
    // The button keeps its natural size but is at least 90 pixels wide.
    btnCancel->resize(std::max(btnCancel->width(), 90), btnCancel->height());
    btnCancel->hide();

    setTitle(ApplicationTitle());
}

void Tf_Info::setSearching(bool on) {
    // Repeated calls with the same state return at once and do not resize or move anything.
    if (on == m_searching) return;
    m_searching = on;
    // Example: with a 30-pixel button, h = 86 + 36 + 30 + 8 = 160, which leaves room for the hint
    // row and an 8-pixel bottom margin.
    const int h = on ? 86 + 36 + btnCancel->height() + 8 : 86;
    setFixedSize(348, h);
    m_frame->setGeometry(rect());
    laHint->setVisible(on);
    // Bottom-right with 8-pixel margins: a 90 by 30 button in a 348 by 160 window goes to (250,
    // 122).
    btnCancel->move(width() - 8 - btnCancel->width(), h - 8 - btnCancel->height());
    btnCancel->setVisible(on);
}

QString SearchWaitText(const QString& port, int attempt) {
    return QStringLiteral("Поиск Kamet на порту %1, попытка %2").arg(port).arg(attempt);
}

QString SearchHintText() {
    return QStringLiteral("Адаптер не отвечает? Проверьте кабель, выбранный порт и включено ли "
                          "зажигание.");
}

void Tf_Info::setTitle(const QString& title) {
    laNameProgramm->setText(title);
    QFont f = laNameProgramm->font();
    // "Kamet 200 " has 10 characters and keeps 14 points; a title of 16 or more characters drops
    // to 10.
    f.setPointSize(title.size() > 15 ? 10 : 14);
    laNameProgramm->setFont(f);
}

QString Tf_Info::title() const {
    return laNameProgramm->text();
}
void Tf_Info::setInfo(const QString& text) {
    laInfo->setText(text);
}
QString Tf_Info::info() const {
    return laInfo->text();
}

// ---------------------------------------------------------------------------------------------

WaitUi::WaitUi(QObject* parent) : QObject(parent) {}

WaitUi::~WaitUi() {
    // The window has no parent, so WaitUi deletes it itself; the QPointer check skips a window
    // that is already gone.
    if (m_window) delete m_window.data();
}

Tf_Info* WaitUi::ensureWindow() {
    if (!m_window) {
        // Created without a parent, so it is a top-level window that no other widget deletes.
        m_window = new Tf_Info(nullptr);
        // Cancel is queued: the click arrives inside the search's own wait, which must see the
        // port closed only once it looks again.
        connect(
            m_window->btnCancel, &QPushButton::clicked, this,
            [this] {
                if (onCancel) onCancel();
            },
            Qt::QueuedConnection);
        // The window is centred on the main window when that is visible, otherwise on the primary
        // screen's free area; with neither it stays where Qt puts it.
        QRect area;
        if (m_center && m_center->isVisible())
            area = m_center->frameGeometry();
        else if (QScreen* s = QGuiApplication::primaryScreen())
            area = s->availableGeometry();
        if (area.isValid())
            m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    return m_window;
}

void WaitUi::ShowSearch(const QString& port, int attempt) {
    Tf_Info* w = ensureWindow();
    // The window grows only on the first search call after a plain wait; later attempts just
    // update the text.
    const bool grows = !w->searching();
    w->setSearching(true);
    // Example: a window growing from 86 to 160 pixels moves up (160 - 86) / 2 = 37 pixels. A
    // hidden window keeps the position ensureWindow gave it.
    if (grows && w->isVisible()) {
        // Keep it centred where it stood as it grows.
        w->move(w->pos() - QPoint(0, (w->height() - 86) / 2));
    }
    w->setInfo(SearchWaitText(port, attempt));
    w->show();
    w->raise();
    w->repaint();
    // Runs pending events so the new text is painted before the search goes on.
    QCoreApplication::processEvents();
}

void WaitUi::ShowWait(const QString& text) {
    Tf_Info* w = ensureWindow();
    w->setSearching(false);
    w->setInfo(text);
    w->show();
    w->raise();
    w->repaint();
    // Paint before the caller goes on; timers and input run here too, which is why the
    // callers hold the busy counter.
    QCoreApplication::processEvents();
}

void WaitUi::CloseWait() {
    if (m_window) {
        Tf_Info* w = m_window;
        // The pointer is cleared before the window goes, so a ShowWait called from later events
        // builds a new window instead of reusing one that is waiting for deletion.
        m_window = nullptr;
        w->hide();
        w->deleteLater();
    }
}

void WaitUi::showSplash() {
    Tf_Info* w = ensureWindow();
    // The title lasts until CloseWait; a window created after that gets ApplicationTitle from the
    // constructor again.
    w->setTitle(QStringLiteral("Kamet 200 "));
    w->show();
    w->raise();
    w->repaint();
    QCoreApplication::processEvents();
}

} // namespace kamet
