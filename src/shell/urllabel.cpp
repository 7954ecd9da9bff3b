/*
 * Shows a clickable address whose text colour follows the mouse. Flat labels switch to the active
 * colour while hovered; other labels always use the passive colour. A left-button release on an
 * enabled label turns the stored address into a mailto or http URL and passes it to one
 * process-wide opener function.
 */
#include "shell/urllabel.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace kamet {

namespace {
TagURLLabel::Opener& opener() {
    // A function-local static gives all labels one shared opener, created on first use.
    static TagURLLabel::Opener o = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return o;
}
} // namespace

void TagURLLabel::setOpener(Opener o) {
    // An empty function restores the desktop opener, so opener() always has something to call.
    opener() = o ? std::move(o) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

TagURLLabel::TagURLLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false); // transparent on whatever it sits on
    applyColor();
}

void TagURLLabel::setFlat(bool flat) {
    m_flat = flat;
    applyColor();
}

void TagURLLabel::setActiveColor(const QColor& c) {
    m_active = c;
    applyColor();
}

void TagURLLabel::setPassiveColor(const QColor& c) {
    m_passive = c;
    applyColor();
}

QColor TagURLLabel::currentColor() const {
    // Hover only matters for flat labels; a non-flat label stays passive even under the mouse.
    return m_flat && m_over ? m_active : m_passive;
}

void TagURLLabel::applyColor() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, currentColor());
    setPalette(p);
    update();
}

QUrl TagURLLabel::target() const {
    if (m_url.contains(QLatin1Char('@'))) return QUrl(QStringLiteral("mailto:") + m_url);
    return QUrl(QStringLiteral("http://") + m_url);
}

void TagURLLabel::open() {
    // An empty address opens nothing.
    if (!m_url.isEmpty()) opener()(target());
}

void TagURLLabel::enterEvent(QEnterEvent* e) {
    m_over = true;
    applyColor();
    QLabel::enterEvent(e);
}

void TagURLLabel::leaveEvent(QEvent* e) {
    m_over = false;
    applyColor();
    QLabel::leaveEvent(e);
}

void TagURLLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled()) open();
    QLabel::mouseReleaseEvent(e);
}

} // namespace kamet
