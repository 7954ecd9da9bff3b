/*
 * Implements the four monitoring feeds that the frame processor calls around each frame and each
 * pass of frames: the chart feed adds points, trims old ones and batches repaints; the board feed
 * refreshes the board and the max/min reset on a timer and passes on A/T switch changes; the log
 * feed paces data-log rows; the active-test feed forwards samples. Ticks are wrapping 32-bit
 * milliseconds, compared through signed differences.
 */
#include "protocol/feeds.h"

namespace {

// a is strictly before b. 0 stands for "never set", which is before every tick.
inline bool tickBefore(uint32_t a, uint32_t b) {
    // Wrap-safe: a = 0xFFFFFFF0 and b = 0x10 give b - a = 0x20, so a is before b.
    return a == 0 || int32_t(b - a) > 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Chart

ChartFeed::ChartFeed(FrameProcessor& frames, IChartSink& sink)
    : m_sink(sink), m_reg(frames, FrameSlot::Chart, this) {}

void ChartFeed::Restart() {
    m_sample = 0;
    m_sinceTrim = 0;
}

void ChartFeed::StartRun() {
    Restart();
    m_repaintCounter = 0;
    m_originSet = false;
}

void ChartFeed::BeginPass() {
    m_sink.ChartBeginUpdate();
}

void ChartFeed::AfterFrame(uint32_t start) {
    if (!m_sink.ChartVisible() || m_sink.BoundChannels() < 1) return;
    // The origin is the first frame that finds the chart visible with a bound channel, not
    // necessarily the run's first frame.
    if (!m_originSet) SetTimeOrigin(start);
    const double t = SecondsAt(start);
    // Time runs backwards only when a replayed log jumped back: the traces start again there
    // rather than fold over themselves.
    if (m_sample > 0 && t < m_lastSeconds) {
        m_sink.ChartRestartTraces();
        Restart();
    }
    m_lastSeconds = t;
    // Handled after the time check so m_lastSeconds already holds this frame's time when the chart
    // is cleared.
    if (m_resetRequested) {
        m_resetRequested = false;
        m_sink.ActPlotReset();
        Restart();
    }
    ++m_sample;
    // The trim comes before this frame's point: the 901st point since the last trim first drops
    // the 250 oldest from each bound channel.
    if (++m_sinceTrim > TrimAfter) {
        for (int ch = 0; ch < IChartSink::ChannelCount; ++ch) {
            if (m_sink.ChannelKind(ch) != tio_None) m_sink.ChannelDropOldest(ch, TrimCount);
        }
        m_sinceTrim = 0;
    }
    for (int ch = 0; ch < IChartSink::ChannelCount; ++ch) {
        if (m_sink.ChannelKind(ch) == tio_None) continue;
        const TECUItem* item = m_sink.ChannelItem(ch);
        if (!item) continue;
        // Only value types 0 (integer) and 1 (real) are plotted; other items give no point.
        if (item->ValueType == 0)
            m_sink.ChannelAddPoint(ch, t, double(item->IntValue));
        else if (item->ValueType == 1)
            m_sink.ChannelAddPoint(ch, t, item->RealValue);
    }
}

void ChartFeed::AfterPass(uint32_t) {
    if (!m_sink.ChartVisible() || m_sink.BoundChannels() < 1 || !m_sink.ChartTabShown()) return;
    // Smooth scrolling repaints every third pass, otherwise every seventh.
    m_repaintDivisor = m_sink.PlotTracking() ? 2 : 6;
    // With divisor 2 the counter reaches 3 before the repaint, so every third pass; with 6, every
    // seventh.
    if (++m_repaintCounter > m_repaintDivisor) {
        m_repaintCounter = 0;
        m_sink.ChartEndUpdate();
    }
}

// ---------------------------------------------------------------------------------------------
// Board

BoardFeed::BoardFeed(FrameProcessor& frames, IBoardSink& sink)
    : m_frames(frames), m_sink(sink), m_atSwitchesSeen(frames.AtSwitchChanges),
      m_reg(frames, FrameSlot::Board, this) {}

void BoardFeed::AfterFrame(uint32_t) {
    if (m_frames.AtSwitchChanges == m_atSwitchesSeen) return;
    m_atSwitchesSeen = m_frames.AtSwitchChanges;
    m_sink.AtSwitchesChanged();
}

void BoardFeed::AfterPass(uint32_t start) {
    if (m_sink.SchemeLoading()) return;
    // Strictly before: after a refresh at 1000 the next comes at a pass starting 1201 or later.
    if (!tickBefore(m_nextRefresh, start) || !m_sink.BoardActive() || m_sink.BoardSuspended())
        return;
    m_sink.BoardUpdateAll();
    m_nextRefresh = start + RefreshMs;
    // The max/min reset is checked only on a pass that refreshes the board.
    if (m_sink.AutoMaxMinReset() && tickBefore(m_nextMaxMinReset, start)) {
        m_sink.ActMaxMinReset();
        m_nextMaxMinReset = start + m_sink.MaxMinInterval();
    }
}

// ---------------------------------------------------------------------------------------------
// Data log

LogFeed::LogFeed(FrameProcessor& frames, ILogSink& sink)
    : m_sink(sink), m_reg(frames, FrameSlot::DataLog, this) {}

void LogFeed::AfterFrame(uint32_t start) {
    if (!m_sink.LogOn()) return;
    const uint32_t interval = m_sink.LogInterval();
    if (interval <= 100) {
        m_sink.AppendLogRow();
        return;
    }
    // 0 is the "due now" a run starts with, whatever the tick count.
    if (m_nextDue == 0 || int32_t(start - m_nextDue) >= 0) {
        // The next row is due interval after this frame's pass, not after the previous due time,
        // so late frames push the cadence along.
        m_nextDue = start + interval;
        m_sink.AppendLogRow();
    }
}

// ---------------------------------------------------------------------------------------------
// Active test

ActiveTestFeed::ActiveTestFeed(FrameProcessor& frames, IActiveTestSink& sink)
    : m_sink(sink), m_reg(frames, FrameSlot::ActiveTest, this) {}

void ActiveTestFeed::AfterFrame(uint32_t) {
    if (m_sink.AutoRunning()) m_sink.PowerBalanceSample();
}

void ActiveTestFeed::AfterPass(uint32_t) {
    if (m_sink.TestPending()) m_sink.ActiveTestAfterFrame();
}
