#pragma once
// The bar of a log replay on the Монитор tab: play and pause, the speed, a slider over the log's
// time, the position as "00:01:23 / 00:05:00", and the way back to the live state. It only
// steers the engine's replay source; what the rows show is the board's and the chart's business.

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;
class ReplaySource;

class ReplayBar final : public QWidget {
    Q_OBJECT
  public:
    explicit ReplayBar(QWidget* parent = nullptr);

    // The replay to steer; null: none (the bar is then hidden by its owner).
    void setSource(ReplaySource* source, const QString& fileName);

    QToolButton* playButton() const { return m_play; }
    QComboBox* speedBox() const { return m_speed; }
    QSlider* slider() const { return m_slider; }
    QLabel* positionLabel() const { return m_position; }
    QToolButton* leaveButton() const { return m_leave; }

    // The speeds offered, in the box's order.
    static const QList<double>& speeds();

  signals:
    // The user leaves the replay.
    void leaveRequested();

  private:
    void showPosition(qint64 ms);
    void showPlaying(bool playing);

    QPointer<ReplaySource> m_source;
    QLabel* m_file = nullptr;
    QToolButton* m_play = nullptr;
    QComboBox* m_speed = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_position = nullptr;
    QToolButton* m_leave = nullptr;
    qint64 m_duration = 0;
    bool m_updating = false; // the bar moves the slider itself: no seek
};
