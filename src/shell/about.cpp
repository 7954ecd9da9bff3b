/*
 * Builds the About box in code at a fixed 351 by 277 size, with every label placed at absolute
 * coordinates on a framed white panel. It also serves the build's version strings, which come from
 * a table of compile-time macros looked up by key. The OK button is a plain label. The dialog
 * installs itself as that label's event filter and accepts on a left-button release over it.
 */
#include "shell/about.h"

#include "kamet_version.h"
#include "shell/urllabel.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace kamet {

// A linear, case-sensitive search over six fixed keys whose values are compiled in, so the answer
// for a name never changes while the program runs.
QString ReadVersionValue(const QString& name) {
    static const struct {
        const char* key;
        const char* value;
    } table[] = {
        {"ProductName", KAMET_PRODUCT_NAME},       {"FileDescription", KAMET_FILE_DESCRIPTION},
        {"ProductVersion", KAMET_PRODUCT_VERSION}, {"FileVersion", KAMET_FILE_VERSION},
        {"LegalCopyright", KAMET_LEGAL_COPYRIGHT}, {"CompanyName", "Kamet"},
    };
    for (const auto& e : table)
        if (name == QLatin1String(e.key)) return QString::fromUtf8(e.value);
    return {};
}

QString makerWebSite() {
    return QStringLiteral(KAMET_WEB_URL);
}
QString makerMail() {
    return QStringLiteral(KAMET_MAIL);
}

namespace {

// Every text on the box is made here. The sans-serif hint lets a missing family fall back to a
// similar face. The label is placed by its top-left corner before it has text, so callers size it
// afterwards.
QLabel* label(QWidget* parent, const QString& family, int points, bool bold, int x, int y) {
    auto* l = new QLabel(parent);
    QFont f(family);
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(points);
    f.setBold(bold);
    l->setFont(f);
    l->move(x, y);
    return l;
}

// Where Arial is missing its stand-in is wider; the product name must still show whole.
void shrinkToWidth(QLabel* l, int width) {
    QFont f = l->font();
    // The size drops one point at a time and stops at 12 points even if the text still overflows.
    // For example, a name needing 360 pixels at 32 points shrinks until its advance is at most 333
    // pixels, but never below 12 points.
    while (f.pointSize() > 12 && QFontMetrics(f).horizontalAdvance(l->text()) > width)
        f.setPointSize(f.pointSize() - 1);
    l->setFont(f);
}

// Right-aligned labels keep their right edge where it was laid out.
void rightAlign(QLabel* l, int rightEdge, int top) {
    // Sizing must come first, because the left edge is derived from the width the current text and
    // font need.
    l->adjustSize();
    l->move(rightEdge - l->width(), top);
}

} // namespace

Tf_About::Tf_About(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("f_About"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(351, 277);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(2);
    // The frame covers the whole frameless dialog, so its 2-pixel box is the window's only visible
    // border.
    frame->setGeometry(rect());

    const QString arial = QStringLiteral("Arial");
    Label3 = label(frame, arial, 12, true, 12, 12);
    Label3->setText(QStringLiteral("Kamet"));
    Label3->adjustSize();

    Label1 = label(frame, arial, 32, true, 10, 47);
    QPalette navy = Label1->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    Label1->setPalette(navy);
    Label1->setText(ReadVersionValue(QStringLiteral("ProductName")));
    // 351 minus the 10-pixel left position and an 8-pixel margin leaves 333 pixels for the product
    // name.
    shrinkToWidth(Label1, 351 - 10 - 8);
    Label1->adjustSize();

    Label2 = label(frame, arial, 14, true, 0, 109);
    Label2->setText(QStringLiteral("Версия ") + ReadVersionValue(QStringLiteral("ProductVersion")));
    // Both version lines end at x = 334. The x of 0 given to label() is replaced once the text
    // width is known.
    rightAlign(Label2, 334, 109);

    Label4 = label(frame, arial, 8, false, 0, 135);
    Label4->setText(QStringLiteral("Сборка ") + ReadVersionValue(QStringLiteral("FileVersion")));
    rightAlign(Label4, 334, 135);

    // Both links share one font, colours and left edge. Only the row and the target differ, and
    // the target doubles as the visible text.
    auto link = [&](int y, const QString& url) {
        auto* l = new TagURLLabel(frame);
        QFont f(arial);
        f.setPointSize(8);
        f.setBold(true);
        f.setUnderline(true);
        l->setFont(f);
        l->setCursor(Qt::PointingHandCursor);
        l->setFlat(true);
        l->setActiveColor(Qt::blue);
        l->setPassiveColor(QColor(0, 0, 128));
        l->setURL(url);
        l->setText(url);
        l->adjustSize();
        l->move(9, y);
        return l;
    };
    agURLLabel1 = link(166, makerWebSite());
    agURLLabel1->setObjectName(QStringLiteral("agURLLabel1"));
    agURLLabel2 = link(188, makerMail());
    agURLLabel2->setObjectName(QStringLiteral("agURLLabel2"));

    Label6 = label(frame, arial, 8, false, 9, 223);
    Label6->setText(ReadVersionValue(QStringLiteral("LegalCopyright")));
    Label6->adjustSize();
    Label5 = label(frame, arial, 8, false, 9, 237);
    Label5->setText(ReadVersionValue(QStringLiteral("FileDescription")));
    Label5->adjustSize();

    // Stands in for an OK button: a fixed 79 by 25 framed label at the lower right. Its clicks
    // reach the dialog only through the event filter installed below.
    Panel1 = label(frame, QStringLiteral("MS Sans Serif"), 10, true, 260, 240);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setText(QStringLiteral("OK"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFixedSize(79, 25);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Plain);
    Panel1->setCursor(Qt::PointingHandCursor);
    Panel1->installEventFilter(this);
}

// A left-button release on the OK label accepts the dialog and is consumed. Every other event,
// including other buttons on that label, goes to the default handling.
bool Tf_About::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace kamet
