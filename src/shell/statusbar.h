#pragma once
// The main window's status bar: LED panel, port, exchange report, hint.

#include <QFrame>
#include <QPointer>
#include <QStatusBar>

class QLabel;
class QTimer;

namespace kamet {

// A round LED: red when lit, the button face colour when dark; while active it blinks.
class LedIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit LedIndicator(QWidget* parent = nullptr);
    bool status() const { return m_status; }
    void setStatus(bool lit);
    bool isActive() const { return m_active; }
    // Blinking every interval() ms while active; stopping leaves the LED dark.
    void setActive(bool active);
    int interval() const { return m_interval; }
    void setInterval(int ms);
    QColor colorOn() const { return m_on; }
    QSize sizeHint() const override { return {16, 16}; }

  signals:
    void statusChanged(bool lit);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    bool m_status = false;
    bool m_active = false;
    int m_interval = 500;
    QColor m_on = Qt::red;
    QTimer* m_blink = nullptr;
};

// The status bar with four panels (0: LED, 1: port, 2: exchange report, 3: hint). Status tips
// do not cover the panels: they are copied into panel 3.
class KametStatusBar : public QStatusBar {
    Q_OBJECT
  public:
    enum Panel { PanelLed = 0, PanelPort = 1, PanelReport = 2, PanelHint = 3 };

    explicit KametStatusBar(QWidget* parent = nullptr);

    int panelCount() const { return int(m_panels.size()); }
    QFrame* panel(int index) const;
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);

    LedIndicator* led() const { return m_led; }

  private:
    QList<QFrame*> m_panels;
    QList<QLabel*> m_labels;
    LedIndicator* m_led = nullptr;
};

// Places a control inside one panel of a KametStatusBar and gives it back when released.
class TagStatusPanel : public QObject {
    Q_OBJECT
  public:
    explicit TagStatusPanel(QObject* owner = nullptr);
    ~TagStatusPanel() override;

    KametStatusBar* statusBar() const { return m_bar; }
    void setStatusBar(KametStatusBar* bar);
    QWidget* control() const { return m_control; }
    // A window or a status bar is refused (nothing is hosted then).
    void setControl(QWidget* control);
    int panelIndex() const { return m_index; }
    void setPanelIndex(int index); // negative becomes 0

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void host();
    void release(bool controlDying = false);
    void place();

    QPointer<KametStatusBar> m_bar;
    QPointer<QWidget> m_control;
    int m_index = 0;
    bool m_hosting = false;
    QPointer<QWidget> m_oldParent;
    QRect m_oldGeometry;
    bool m_oldVisible = false;
    QPointer<QFrame> m_hostPanel;
};

} // namespace kamet
