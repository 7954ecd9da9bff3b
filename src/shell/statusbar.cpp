/*
 * Builds the main window's status bar: four framed label panels, plus a blinking LED indicator.
 * TagStatusPanel moves a control widget into one panel of a KametStatusBar and later puts it back.
 * host saves the control's parent, geometry and visibility, reparents it into the panel frame, and
 * watches the frame to keep it filling the frame. release undoes this, and a change of bar,
 * control or index releases first and hosts again. A static list of all tags ensures that each
 * control sits in only one tag of the same owner.
 */
#include "shell/statusbar.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace kamet {

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("JvLED1"));
    setToolTip(QStringLiteral("Индикатор активного теста"));
    m_blink = new QTimer(this);
    m_blink->setInterval(m_interval);
    // Each tick flips the lamp, so one full on-and-off cycle takes two intervals.
    connect(m_blink, &QTimer::timeout, this, [this] { setStatus(!m_status); });
}

void LedIndicator::setStatus(bool lit) {
    // The early return spares a repaint and a duplicate statusChanged when nothing changes.
    if (m_status == lit) return;
    m_status = lit;
    update();
    emit statusChanged(lit);
}

void LedIndicator::setActive(bool active) {
    if (m_active == active) return;
    m_active = active;
    if (active) {
        m_blink->start();
    } else {
        m_blink->stop();
        // Stopping always leaves the lamp dark, whatever phase the blink was in.
        setStatus(false);
    }
}

void LedIndicator::setInterval(int ms) {
    // Zero or negative intervals become 1 ms.
    m_interval = qMax(1, ms);
    m_blink->setInterval(m_interval);
}

void LedIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The diameter is the smaller side minus 4, but at least 4: a 20×16 widget gives d = 12,
    // centred at x 4, y 2.
    const int d = qMax(4, qMin(width(), height()) - 4);
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    const QColor fill = m_status ? m_on : palette().color(QPalette::Button);
    // Shifting the gradient centre up-left by a fifth of d puts the lighter highlight toward that
    // corner.
    QRadialGradient g(r.center() - QPointF(d / 5.0, d / 5.0), d / 1.4);
    g.setColorAt(0, fill.lighter(160));
    g.setColorAt(1, fill);
    p.setBrush(g);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.drawEllipse(r);
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr int kPortPanelPx = 50;
}

KametStatusBar::KametStatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("sb"));
    // The first three panels get fixed widths; the last gets only a minimum and stretch 1, so it
    // takes the remaining width.
    const int widths[] = {20, kPortPanelPx, 80, 50};
    for (int i = 0; i < 4; ++i) {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        auto* lay = new QHBoxLayout(frame);
        lay->setContentsMargins(2, 0, 2, 0);
        auto* label = new QLabel(frame);
        label->setTextFormat(Qt::PlainText);
        lay->addWidget(label);
        const bool last = i == 3;
        if (last)
            frame->setMinimumWidth(widths[i]);
        else
            frame->setFixedWidth(widths[i]);
        // Permanent widgets are never hidden by a status tip, so the panels stay put.
        addPermanentWidget(frame, last ? 1 : 0);
        m_panels << frame;
        m_labels << label;
    }
    // The hint of whatever is under the mouse goes into the last panel.
    connect(this, &QStatusBar::messageChanged, this,
            [this](const QString& msg) { setPanelText(PanelHint, msg); });

    // The LED is not placed in a layout; the tag reparents it into the PanelLed frame and keeps it
    // sized to that frame.
    m_led = new LedIndicator(this);
    auto* tag = new TagStatusPanel(this);
    tag->setStatusBar(this);
    tag->setControl(m_led);
    tag->setPanelIndex(PanelLed);
}

QFrame* KametStatusBar::panel(int index) const {
    return index >= 0 && index < m_panels.size() ? m_panels.at(index) : nullptr;
}

QString KametStatusBar::panelText(int index) const {
    return index >= 0 && index < m_labels.size() ? m_labels.at(index)->text() : QString();
}

void KametStatusBar::setPanelText(int index, const QString& text) {
    if (index >= 0 && index < m_labels.size()) {
        QLabel* label = m_labels.at(index);
        label->setText(text);
        // Only the hint panel carries a tooltip, so long hints can still be read in full.
        label->setToolTip(index == PanelHint ? text : QString());
        // The port panel keeps its width for a short name and grows for a device path, which
        // is useless cut off.
        if (index == PanelPort) {
            const QMargins m = m_panels.at(index)->contentsMargins() +
                               m_panels.at(index)->layout()->contentsMargins();
            // With a 100 px text and 6 px of margins the panel becomes 110 px wide; a 30 px name
            // needs 40, so it stays at 50.
            const int need =
                label->fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 4;
            m_panels.at(index)->setFixedWidth(std::max(kPortPanelPx, need));
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
// A function-local static registry of live tags, used to enforce the rule of one control per
// owner.
QList<TagStatusPanel*>& allTags() {
    static QList<TagStatusPanel*> tags;
    return tags;
}
} // namespace

TagStatusPanel::TagStatusPanel(QObject* owner) : QObject(owner) {
    allTags() << this;
}

TagStatusPanel::~TagStatusPanel() {
    allTags().removeAll(this);
    release();
}

void TagStatusPanel::setStatusBar(KametStatusBar* bar) {
    if (bar == m_bar) return;
    release();
    m_bar = bar;
    host();
}

void TagStatusPanel::setControl(QWidget* control) {
    if (control == m_control) return;
    release();
    // Windows and status bars are refused and treated as no control.
    if (control && (control->isWindow() || qobject_cast<QStatusBar*>(control))) control = nullptr;
    m_control = control;
    if (control) {
        // One control sits in one panel: another tag of the same owner lets it go first.
        for (TagStatusPanel* other : allTags())
            if (other != this && other->parent() == parent() && other->m_control == control)
                other->setControl(nullptr);
    }
    host();
}

void TagStatusPanel::setPanelIndex(int index) {
    index = qMax(0, index);
    if (index == m_index) return;
    release();
    m_index = index;
    host();
}

void TagStatusPanel::host() {
    if (m_hosting || !m_bar || !m_control) return;
    // The control's state is saved here so that release can restore it.
    m_oldVisible = !m_control->isHidden();
    m_oldParent = m_control->parentWidget();
    m_oldGeometry = m_control->geometry();
    m_control->installEventFilter(this);
    m_hosting = true;
    m_hostPanel = m_bar->panel(m_index);
    // m_hosting is already true, so release still removes the filter from the control.
    if (!m_hostPanel) return; // an index beyond the panels: hosted but not placed
    m_hostPanel->installEventFilter(this);
    m_control->setParent(m_hostPanel);
    place();
    m_control->show();
}

void TagStatusPanel::place() {
    if (m_control && m_hostPanel) m_control->setGeometry(m_hostPanel->contentsRect());
}

void TagStatusPanel::release(bool controlDying) {
    if (!m_hosting) return;
    m_hosting = false;
    if (m_hostPanel) m_hostPanel->removeEventFilter(this);
    m_hostPanel = nullptr;
    // With controlDying set, the control is left untouched.
    if (m_control && !controlDying) {
        m_control->removeEventFilter(this);
        // Parent and geometry are restored only when the current parent differs from the saved
        // one.
        if (m_control->parentWidget() != m_oldParent) {
            m_control->setParent(m_oldParent);
            m_control->setGeometry(m_oldGeometry);
        }
        m_control->setVisible(m_oldVisible);
    }
}

bool TagStatusPanel::eventFilter(QObject* watched, QEvent* event) {
    // The type first: events also arrive while the frame is being destroyed, when even looking
    // at it through the typed guard would treat a half-destroyed object as a frame.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) &&
        watched == m_hostPanel)
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace kamet
