/*
 * Builds the replay bar's row of widgets and ties them to a ReplaySource. The play button, speed
 * box and slider send play, pause, speed and seek requests to the source, and the source's
 * positionChanged and playingChanged signals come back to showPosition and showPlaying. The
 * slider's range is the log's duration divided by sliderUnit, so one slider step may stand for
 * more than a millisecond. m_updating marks the bar's own slider moves so they are not taken as a
 * user seek. setSource may be called again with another source or with null, and it drops the
 * previous source's connections first.
 */
#include "shell/replaybar.h"

#include "datalog/core/logreplay.h"
#include "link/replaysource.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <limits>

namespace {
// The slider counts milliseconds in an int: a log longer than that (24 days) is shown coarser.
int sliderUnit(qint64 duration) {
    // Grows by tens until the duration fits in an int. For example, 3,000,000,000 ms exceeds
    // 2,147,483,647, so the unit becomes 10 and the slider runs to 300,000,000.
    qint64 unit = 1;
    while (duration / unit > std::numeric_limits<int>::max())
        unit *= 10;
    return int(unit);
}
} // namespace

const QList<double>& ReplayBar::speeds() {
    // Index 1 (×1) is the box's starting entry and the fallback for a speed not in this list.
    static const QList<double> s{0.5, 1, 2, 4, 10};
    return s;
}

ReplayBar::ReplayBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("replayBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);

    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("replayFile"));
    m_play = new QToolButton(this);
    m_play->setObjectName(QStringLiteral("replayPlay"));
    m_play->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("replaySpeed"));
    m_speed->setToolTip(QStringLiteral("Скорость воспроизведения"));
    for (double s : speeds())
        m_speed->addItem(QStringLiteral("×") + QString::number(s));
    m_speed->setCurrentIndex(1);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("replaySlider"));
    m_slider->setToolTip(QStringLiteral("Время протокола"));
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("replayPosition"));
    m_leave = new QToolButton(this);
    m_leave->setObjectName(QStringLiteral("replayLeave"));
    m_leave->setText(QStringLiteral("Закончить воспроизведение"));
    m_leave->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_leave->setIcon(style()->standardIcon(QStyle::SP_MediaStop));

    row->addWidget(m_file);
    row->addWidget(m_play);
    row->addWidget(m_speed);
    row->addWidget(m_slider, 1);
    row->addWidget(m_position);
    row->addWidget(m_leave);

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (!m_source) return;
        if (m_source->playing())
            m_source->pause();
        else
            m_source->play();
    });
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Ignores index -1, which the box reports when it is cleared.
        if (m_source && i >= 0 && i < speeds().size()) m_source->setSpeed(speeds()[i]);
    });
    // Dragging and clicking both land on the row of that time at once.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!m_source || m_updating) return;
        // Slider values are in sliderUnit steps and are multiplied back to milliseconds here.
        m_source->seek(qint64(v) * sliderUnit(m_duration));
    });
    connect(m_leave, &QToolButton::clicked, this, &ReplayBar::leaveRequested);
    showPlaying(false);
}

void ReplayBar::setSource(ReplaySource* source, const QString& fileName) {
    // Only the old source's connections to this bar are dropped. m_source is a QPointer, so a
    // destroyed source reads as null in the handlers.
    if (m_source) disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_duration = source ? source->duration() : 0;
    m_file->setText(QFileInfo(fileName).fileName());
    m_file->setToolTip(fileName);
    // setRange may clamp the value and emit valueChanged; with m_updating set, that causes no
    // seek.
    m_updating = true;
    m_slider->setRange(0, int(m_duration / sliderUnit(m_duration)));
    // The page step is 10 s and the single step 1 s in slider units, never below 1. With unit 10
    // they are 1000 and 100.
    m_slider->setPageStep(std::max(1, 10000 / sliderUnit(m_duration)));
    m_slider->setSingleStep(std::max(1, 1000 / sliderUnit(m_duration)));
    m_updating = false;
    if (!source) return;
    const int index = int(speeds().indexOf(source->speed()));
    // A speed not offered falls back to ×1. The box's speed is then pushed to the source, so the
    // two agree even when the index did not change and no signal fired.
    m_speed->setCurrentIndex(index >= 0 ? index : 1);
    source->setSpeed(speeds()[m_speed->currentIndex()]);
    connect(source, &ReplaySource::positionChanged, this, &ReplayBar::showPosition);
    connect(source, &ReplaySource::playingChanged, this, &ReplayBar::showPlaying);
    showPosition(source->position());
    showPlaying(source->playing());
}

void ReplayBar::showPosition(qint64 ms) {
    m_position->setText(kamet::FormatReplayTime(ms) + QStringLiteral(" / ") +
                        kamet::FormatReplayTime(m_duration));
    // While the user holds the slider, the label still updates but the handle is not moved under
    // the pointer.
    if (m_slider->isSliderDown()) return;
    m_updating = true;
    m_slider->setValue(int(ms / sliderUnit(m_duration)));
    m_updating = false;
}

void ReplayBar::showPlaying(bool playing) {
    m_play->setText(playing ? QStringLiteral("Пауза") : QStringLiteral("Пуск"));
    m_play->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}
