#pragma once
// Stream frame layout and the frame processor (the main loop of a monitoring run).

#include "model/ecu.h"

#include <array>
#include <cstdint>

class KametSession;

// What the frame processor feeds after each frame and after each pass: the board window's chart
// and board, the data log and the active-test window. Every method has a do-nothing default, so
// a front end overrides only the windows it has. Exceptions thrown by any of them are swallowed
// by the frame processor: one broken consumer must not stop the stream.
class IFrameConsumers {
  public:
    static constexpr int ChannelCount = 5;

    virtual ~IFrameConsumers() = default;

    // --- chart (board window) ---
    virtual bool ChartVisible() const { return false; }
    virtual int BoundChannels() const { return 0; }
    // Not nested: begin suspends repainting on every pass, end resumes it (and repaints) only
    // every third or seventh pass.
    virtual void ChartBeginUpdate() {}
    virtual void ChartEndUpdate() {}
    // The "reset requested" flag; the processor clears it before acting on it.
    virtual bool ChartResetRequested() const { return false; }
    virtual void ClearChartResetRequest() {}
    virtual void ActPlotReset() {} // act_plot_reset
    // The five bindings; channel 0..4. Kind 0 means the binding is empty.
    virtual TTypeIOPanel ChannelKind(int /*channel*/) const { return tio_None; }
    virtual const TECUItem* ChannelItem(int /*channel*/) const { return nullptr; }
    virtual void ChannelAddPoint(int /*channel*/, double /*x*/, double /*y*/) {}
    virtual void ChannelDropOldest(int /*channel*/, int /*count*/) {}

    // --- board (board window) ---
    virtual bool MonitorTabShown() const { return false; }
    virtual bool PlotTrackingChecked() const { return false; } // actPlotTracking
    virtual bool SchemeLoading() const { return false; }
    virtual bool BoardActive() const { return false; }    // the board's IOActive
    virtual bool BoardSuspended() const { return false; } // the board's Suspended
    virtual void BoardUpdateAll() {}
    virtual bool AutoMaxMinReset() const { return false; }
    virtual uint32_t MaxMinInterval() const { return 15000; }
    virtual void ActMaxMinReset() {} // actMaxMinReset
    // A/T register 0x08 changed: panels of tio_AT__0xA bump their LastInt so their LED column
    // (which shows tio_AT_R_s of register 0x08) is redrawn on the next refresh.
    virtual void AtSwitchesChanged() {}

    // --- data log ---
    virtual bool LogOn() const { return false; }
    virtual uint32_t LogInterval() const { return 1000; }
    virtual uint32_t LogNextDue() const { return 0; }
    virtual void SetLogNextDue(uint32_t /*tick*/) {}
    virtual void AppendLogRow() {}

    // --- active test window ---
    virtual bool ActiveTestWindowExists() const { return false; }
    virtual bool AutoRunning() const { return false; }
    virtual void PowerBalanceSample() {}
    virtual bool TestPending() const { return false; }
    virtual void ActiveTestAfterFrame() {}
};

class FrameProcessor {
  public:
    explicit FrameProcessor(KametSession& session) : m_s(session) { FrameMap.fill(0xFF); }

    std::array<uint8_t, 257> FrameMap{}; // positions 1..256, 0xFF for none
    int32_t FrameLength = 0;
    bool ProcessingGuard = false;
    // Frames found but not decoded because the byte after them was not the next frame's start:
    // a byte was lost or changed on the line. Counted from the last ResetFrameLayout.
    uint64_t DiscardedFrames = 0;

    // Pacing state of a run; the board window resets these at start, stop and chart reset.
    uint32_t ChartSample = 0;         // x of the next chart point
    int32_t ChartPointsSinceTrim = 0; // points added since channels last dropped old points
    int32_t ChartRepaintCounter = 0;
    int32_t ChartRepaintDivisor = 6;
    uint32_t NextBoardRefresh = 0; // 0: refresh at the next pass
    uint32_t NextMaxMinReset = 0;  // 0: reset at the next pass (when automatic reset is on)

    // The values the fuel texts were last built from (the fuel items are recomputed every frame).
    double FuelHourShown = 0;
    double Fuel100Shown = 0;
    bool FuelHourShownValid = false;
    bool Fuel100ShownValid = false;

    void ResetFrameLayout();
    void ProcessFrames();
    // The port front end's reply tick while streaming: a complete frame still waiting for the
    // next frame's start is taken as confirmed once the line has been quiet for QuietMs, so the
    // last frame before an ECU falls silent is not lost.
    void ConfirmByQuiet();
    static constexpr uint32_t QuietMs = 10; // about ten byte times

  private:
    enum class Take { None, Frame, Discarded };
    // Finds the next complete frame whose following byte confirms it and consumes everything up
    // to its data; a frame that the following byte contradicts is consumed up to its data and
    // reported as discarded; None consumes nothing.
    Take takeFrame();
    void decodeFrame();
    void feedAfterFrame(uint32_t start);
    void afterFrames(uint32_t start);

    KametSession& m_s;
    bool m_quietAllowed = false;    // ConfirmByQuiet found the line quiet
    bool m_awaitingConfirm = false; // the last pass left a complete, unconfirmed frame
};
