/*
 * Builds a switch from a checkable button and a small framed square whose background shows the
 * current colour. A click repaints the square and then emits userToggled, while setOn changes the
 * state with the button's signals blocked, so nothing is reported. Both colours start at the
 * palette's button face; colour() fills only the ones still at it, so the first call's colours
 * stay until reset() puts the face back.
 */
#include "activetest/testswitch.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

namespace {
QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}
} // namespace

TestSwitch::TestSwitch(const QString& caption, QWidget* parent)
    : QWidget(parent), m_on(buttonFace()), m_off(buttonFace()) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_indicator = new QFrame(this);
    m_indicator->setFixedSize(14, 14);
    m_indicator->setFrameShape(QFrame::Box);
    // Without auto-fill the frame would not paint the Window colour that paintIndicator sets, and
    // the square would stay blank.
    m_indicator->setAutoFillBackground(true);
    m_button = new QPushButton(caption, this);
    m_button->setCheckable(true);
    m_button->setObjectName(caption);
    layout->addWidget(m_indicator);
    layout->addWidget(m_button, 1);
    // The square is repainted before the signal goes out, so a slot that reads indicatorColour()
    // already sees the new state.
    connect(m_button, &QPushButton::clicked, this, [this](bool on) {
        paintIndicator();
        emit userToggled(on);
    });
    paintIndicator();
}

bool TestSwitch::isOn() const {
    return m_button->isChecked();
}

void TestSwitch::setOn(bool on) {
    const QSignalBlocker block(m_button);
    m_button->setChecked(on);
    paintIndicator();
}

void TestSwitch::reset() {
    // The colours go back first, so setOn's repaint shows the button face and not the old off
    // colour.
    m_on = m_off = buttonFace();
    setOn(false);
}

void TestSwitch::colour(const QColor& on, const QColor& off) {
    if (m_on == buttonFace()) m_on = on;
    if (m_off == buttonFace()) m_off = off;
    paintIndicator();
}

void TestSwitch::paintIndicator() {
    QPalette p = m_indicator->palette();
    p.setColor(QPalette::Window, indicatorColour());
    m_indicator->setPalette(p);
}
