#pragma once
// The frame consumers of a monitoring run, one per window part, each owning its pacing: the
// chart feed, the board refresh with the max/min reset, the data-log cadence and the active
// test. Each registers itself with the frame processor for its lifetime and talks to its window
// through a narrow sink, so the pacing is plain code that tests drive with the manual tick.

#include "model/ecu.h"
#include "protocol/frames.h"

#include <cstdint>

// What the chart feed needs from the chart. Channels 0..4; kind tio_None: the binding is empty.
class IChartSink {
  public:
    static constexpr int ChannelCount = 5;
    virtual ~IChartSink() = default;
    virtual bool ChartVisible() const = 0;
    virtual int BoundChannels() const = 0;
    virtual TTypeIOPanel ChannelKind(int channel) const = 0;
    virtual const TECUItem* ChannelItem(int channel) const = 0;
    // x: seconds of stream time since the run's origin.
    virtual void ChannelAddPoint(int channel, double x, double y) = 0;
    virtual void ChannelDropOldest(int channel, int count) = 0;
    // Not nested: begin suspends repainting on every pass, end resumes it (and repaints) only
    // every third or seventh pass.
    virtual void ChartBeginUpdate() {}
    virtual void ChartEndUpdate() = 0;
    // Clears the chart (the window's act_plot_reset); the feed restarts its own count itself.
    virtual void ActPlotReset() = 0;
    // The traces start again because time ran backwards (a replayed log jumped back): only the
    // chart is cleared, nothing else a reset by the user would do.
    virtual void ChartRestartTraces() { ActPlotReset(); }
    // The tab that holds the chart is the one shown.
    virtual bool ChartTabShown() const = 0;
    // Smooth scrolling is on: the chart repaints more often.
    virtual bool PlotTracking() const = 0;
};

class ChartFeed final : public IFrameConsumer {
  public:
    static constexpr int TrimAfter = 900; // points since the last trim before one is dropped
    static constexpr int TrimCount = 250; // oldest points dropped per bound channel

    ChartFeed(FrameProcessor& frames, IChartSink& sink);

    // The next frame first clears the chart (a reset asked for while no frame is processed).
    void RequestReset() { m_resetRequested = true; }
    void CancelResetRequest() { m_resetRequested = false; }
    bool ResetRequested() const { return m_resetRequested; }
    // The chart was cleared: the sample count starts again at 1, the trim count at 0. The time
    // goes on from the run's origin.
    void Restart();
    // A run starts: as Restart, the repaint batching starts over, and the first frame's tick
    // becomes the origin of the time axis.
    void StartRun();
    // The tick that is 0 s on the time axis. A live run takes its first frame's; a replayed log
    // sets the tick its timer column counts from, so the chart reads the log's own time.
    void SetTimeOrigin(uint32_t tick) {
        m_origin = tick;
        m_originSet = true;
    }
    // The time of a frame whose pass began at tick, in seconds from the origin.
    double SecondsAt(uint32_t tick) const { return int32_t(tick - m_origin) / 1000.0; }

    uint32_t Sample() const { return m_sample; }
    int PointsSinceTrim() const { return m_sinceTrim; }
    int RepaintCounter() const { return m_repaintCounter; }
    int RepaintDivisor() const { return m_repaintDivisor; }

    void BeginPass() override;
    void AfterFrame(uint32_t passStart) override;
    void AfterPass(uint32_t passStart) override;

  private:
    IChartSink& m_sink;
    bool m_resetRequested = false;
    uint32_t m_sample = 0; // count of the last chart point: paces the trim, not the X axis
    uint32_t m_origin = 0;
    bool m_originSet = false;
    double m_lastSeconds = 0; // the time of the last point: a replay jumped back when it falls
    int m_sinceTrim = 0;      // points added since channels last dropped old points
    int m_repaintCounter = 0;
    int m_repaintDivisor = 6;
    FrameConsumerRegistration m_reg;
};

// What the board refresh needs from the board.
class IBoardSink {
  public:
    virtual ~IBoardSink() = default;
    virtual bool SchemeLoading() const = 0;
    virtual bool BoardActive() const = 0;    // the board monitors
    virtual bool BoardSuspended() const = 0; // the board is not to be repainted now
    virtual void BoardUpdateAll() = 0;
    virtual bool AutoMaxMinReset() const = 0;
    virtual uint32_t MaxMinInterval() const = 0;
    virtual void ActMaxMinReset() = 0;
    // The A/T switch register changed: panels showing those switches redraw on the next refresh.
    virtual void AtSwitchesChanged() {}
};

class BoardFeed final : public IFrameConsumer {
  public:
    static constexpr uint32_t RefreshMs = 200;

    BoardFeed(FrameProcessor& frames, IBoardSink& sink);

    // No refresh before tick (a run start or a chart reset gives the board a moment).
    void DelayRefresh(uint32_t tick) { m_nextRefresh = tick; }
    // The automatic max/min reset comes at the next refresh.
    void ResetMaxMinNow() { m_nextMaxMinReset = 0; }

    uint32_t NextRefresh() const { return m_nextRefresh; }
    uint32_t NextMaxMinReset() const { return m_nextMaxMinReset; }

    void AfterFrame(uint32_t passStart) override;
    void AfterPass(uint32_t passStart) override;

  private:
    FrameProcessor& m_frames;
    IBoardSink& m_sink;
    uint32_t m_nextRefresh = 0;     // 0: refresh at the next pass
    uint32_t m_nextMaxMinReset = 0; // 0: reset at the next refresh (when automatic reset is on)
    uint32_t m_atSwitchesSeen;
    FrameConsumerRegistration m_reg;
};

// What the data-log cadence needs from the log.
class ILogSink {
  public:
    virtual ~ILogSink() = default;
    virtual bool LogOn() const = 0;
    // Milliseconds between rows; 100 or less: a row for every frame.
    virtual uint32_t LogInterval() const = 0;
    virtual void AppendLogRow() = 0;
};

class LogFeed final : public IFrameConsumer {
  public:
    LogFeed(FrameProcessor& frames, ILogSink& sink);

    // The next frame logs a row, whatever the tick count (a run starts or ends).
    void RestartCadence() { m_nextDue = 0; }
    uint32_t NextDue() const { return m_nextDue; }

    void AfterFrame(uint32_t passStart) override;

  private:
    ILogSink& m_sink;
    uint32_t m_nextDue = 0; // 0: due now
    FrameConsumerRegistration m_reg;
};

// What the active-test feed needs from the active-test runner and the power balance.
class IActiveTestSink {
  public:
    virtual ~IActiveTestSink() = default;
    virtual bool AutoRunning() const = 0; // the automatic power balance runs
    virtual void PowerBalanceSample() = 0;
    virtual bool TestPending() const = 0;
    virtual void ActiveTestAfterFrame() = 0;
};

class ActiveTestFeed final : public IFrameConsumer {
  public:
    ActiveTestFeed(FrameProcessor& frames, IActiveTestSink& sink);

    void AfterFrame(uint32_t passStart) override;
    void AfterPass(uint32_t passStart) override;

  private:
    IActiveTestSink& m_sink;
    FrameConsumerRegistration m_reg;
};
