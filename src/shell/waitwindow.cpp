#include "shell/waitwindow.h"
#include "shell/apptitle.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace kamet {

Tf_Info::Tf_Info(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_Info"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::WaitCursor);
    setFixedSize(348, 86);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(1);
    frame->setGeometry(rect());

    image = new QLabel(frame);
    image->setGeometry(8, 8, 32, 32);
    image->setPixmap(QApplication::windowIcon().pixmap(32, 32));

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

    setTitle(ApplicationTitle());
}

void Tf_Info::setTitle(const QString& title) {
    laNameProgramm->setText(title);
    QFont f = laNameProgramm->font();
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
    if (m_window) delete m_window.data();
}

Tf_Info* WaitUi::ensureWindow() {
    if (!m_window) {
        m_window = new Tf_Info(nullptr);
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

void WaitUi::ShowWait(const QString& text) {
    Tf_Info* w = ensureWindow();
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
        m_window = nullptr;
        w->hide();
        w->deleteLater();
    }
}

void WaitUi::showSplash() {
    Tf_Info* w = ensureWindow();
    w->setTitle(QStringLiteral("Kamet 200 "));
    w->show();
    w->raise();
    w->repaint();
    QCoreApplication::processEvents();
}

} // namespace kamet
