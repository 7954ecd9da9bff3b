#pragma once
// An on/off switch with a coloured indicator, as the actuator and cylinder switches of the test
// pages show them. A reset switch is off with both colours at the button face; the first use
// gives it its on and off colours.

#include <QColor>
#include <QWidget>

class QPushButton;
class QFrame;

class TestSwitch final : public QWidget {
    Q_OBJECT
  public:
    TestSwitch(const QString& caption, QWidget* parent = nullptr);

    bool isOn() const;
    // Sets the state without telling anyone (no userToggled).
    void setOn(bool on);
    // Off, both colours back to the button face.
    void reset();
    // Gives the colours a switch still has at the button face.
    void colour(const QColor& on, const QColor& off);
    QColor onColour() const { return m_on; }
    QColor indicatorColour() const { return isOn() ? m_on : m_off; }
    QPushButton* button() const { return m_button; }

  signals:
    void userToggled(bool on);

  private:
    void paintIndicator();

    QPushButton* m_button;
    QFrame* m_indicator;
    QColor m_on, m_off;
};
