#pragma once
// Stream frame layout and the frame processor (the main loop of a monitoring run): it decodes
// frames and notifies the registered frame consumers in a fixed order.

#include "model/ecu.h"
#include "protocol/frameplausible.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class KametSession;

// Where a frame consumer sits in the frame processor's fixed order. After each frame: the active
// test (power-balance sample), the chart feed, the data log, the board. After the pass: the
// active test (pending test), the chart (batched repaint), the board (refresh, max/min reset).
// Consumers of the same slot are called in the order they were added.
enum class FrameSlot : uint8_t { ActiveTest, Chart, DataLog, Board };

// One consumer of decoded frames. A consumer that throws is counted and reported once; the
// others still run. passStart is the tick the pass began at, the same for every frame of a pass.
class IFrameConsumer {
  public:
    virtual ~IFrameConsumer() = default;
    // Before the first frame of every pass, also a pass that finds no frame.
    virtual void BeginPass() {}
    virtual void AfterFrame(uint32_t /*passStart*/) {}
    // After the last frame of a pass, unless the stream stopped or the link got busy meanwhile.
    virtual void AfterPass(uint32_t /*passStart*/) {}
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
    // Frames whose start bytes confirm them are also judged by their values' limits and jumps
    // (see FramePlausibility). Off: every such frame is decoded (the decoder's own tests, which
    // must see what any byte decodes to).
    bool ValueChecks = true;

    // Bumped whenever the A/T switch register (0x08) changes while decoding; the board compares
    // it after each frame to redraw the panels that show those switches.
    uint32_t AtSwitchChanges = 0;

    // The values the fuel texts were last built from (the fuel items are recomputed every frame).
    double FuelHourShown = 0;
    double Fuel100Shown = 0;
    bool FuelHourShownValid = false;
    bool Fuel100ShownValid = false;

    void ResetFrameLayout();
    // Registers a consumer in its slot. Added during a pass, it is first called on the next one.
    void AddConsumer(FrameSlot slot, IFrameConsumer* consumer);
    // Unregisters a consumer; safe during a pass (also from inside a consumer's nested wait): a
    // removed consumer is never called again.
    void RemoveConsumer(IFrameConsumer* consumer);
    bool HasConsumer(const IFrameConsumer* consumer) const;
    void ProcessFrames();
    // One pass over rows that arrive already decoded (a replayed log) instead of from the ring:
    // apply(i) puts the i-th row's values into the catalogue and answers the row's own time (the
    // tick its frame came at), then the consumers see it exactly as a decoded frame, in the same
    // order and with the same pass around it (count 0: a pass that finds no frame). False, with
    // nothing applied, while a pass runs already or an exchange holds the link.
    bool ProcessDecodedRows(int count, const std::function<uint32_t(int)>& apply);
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
    // The last word on a frame whose next start confirmed it (data at p, next start at after, or
    // -1 when confirmed by a quiet line); a refused frame is consumed whole and counted.
    Take judgeFrame(int p, int after);
    void decodeFrame();
    void feedAfterFrame(uint32_t start);
    void afterFrames(uint32_t start);
    void compactConsumers();

    struct Entry {
        FrameSlot slot;
        IFrameConsumer* consumer; // null: removed while a pass iterated
    };

    KametSession& m_s;
    FramePlausibility m_plausibility;
    bool m_quietAllowed = false;    // ConfirmByQuiet found the line quiet
    bool m_awaitingConfirm = false; // the last pass left a complete, unconfirmed frame
    std::vector<Entry> m_consumers; // ordered by slot, then by registration
    std::vector<Entry> m_added;     // added while a pass iterated; joined after it
    int m_iterating = 0;            // passes (nested through waits) walking m_consumers
};

// Keeps a consumer registered for its own lifetime.
class FrameConsumerRegistration {
  public:
    FrameConsumerRegistration(FrameProcessor& frames, FrameSlot slot, IFrameConsumer* consumer)
        : m_frames(frames), m_consumer(consumer) {
        m_frames.AddConsumer(slot, consumer);
    }
    ~FrameConsumerRegistration() { m_frames.RemoveConsumer(m_consumer); }
    FrameConsumerRegistration(const FrameConsumerRegistration&) = delete;
    FrameConsumerRegistration& operator=(const FrameConsumerRegistration&) = delete;

  private:
    FrameProcessor& m_frames;
    IFrameConsumer* m_consumer;
};
