#include "protocol/frames.h"

#include "protocol/consumercall.h"
#include "protocol/decode.h"
#include "protocol/session.h"

#include <QCoreApplication>

namespace {

inline int nextPos(int p) {
    return p >= RxRing::Size ? 1 : p + 1;
}

// a is strictly before b. 0 stands for "never set", which is before every tick.
inline bool tickBefore(uint32_t a, uint32_t b) {
    return a == 0 || int32_t(b - a) > 0;
}

} // namespace

void FrameProcessor::ResetFrameLayout() {
    FrameLength = 0;
    FrameMap.fill(0xFF);
    DiscardedFrames = 0;
}

FrameProcessor::Take FrameProcessor::takeFrame() {
    RxRing& ring = m_s.ring;
    int n = ring.RxCount;
    int p = RxRing::wrap(ring.RxReadPos);
    bool found = false;
    while (n - 2 >= FrameLength && !found) {
        if (ring.RxBuffer[p] == 0xFF) {
            --n;
            p = nextPos(p);
            found = ring.RxBuffer[p] == FrameLength;
        }
        --n;
        p = nextPos(p);
    }
    // A frame is decoded only when the byte after it has arrived and is the next frame's start.
    // Without that check, a frame that lost or gained a byte on a noisy line is decoded shifted,
    // and the board shows values like 758400 rpm. Until the byte comes nothing is consumed: the
    // same bytes are scanned again on the next arrival, so a clean line loses no frame.
    if (!found || n < FrameLength) return Take::None;
    if (n == FrameLength) {
        if (!m_quietAllowed) {
            m_awaitingConfirm = true;
            return Take::None;
        }
        ring.RxCount = n;
        ring.RxReadPos = p;
        return Take::Frame;
    }
    int after = p;
    for (int i = 0; i < FrameLength; ++i)
        after = nextPos(after);
    ring.RxCount = n;
    ring.RxReadPos = p;
    if (ring.RxBuffer[after] != 0xFF) {
        // Only the header is consumed: a true frame start inside the bad data is still found.
        ++DiscardedFrames;
        return Take::Discarded;
    }
    return Take::Frame;
}

void FrameProcessor::decodeFrame() {
    const ProtocolState& proto = m_s.proto;
    const TECU& ecu = m_s.ecu;
    RxRing& ring = m_s.ring;
    const bool at = ecu.Profile == ProfileAT;
    for (int i = 1; !proto.Shutdown && FrameLength != 0 && proto.BusyCounter == 0 &&
                    i <= FrameLength && ecu.State == sst_Streaming && ring.RxCount > 0;
         ++i) {
        const uint8_t b = ring.ReadByte();
        if (at) {
            DecodeAtByte(m_s, i, b);
            // The A/T ECU sends more than its 18 registers; the rest is skipped by the next search.
            if (i >= 18) break;
        } else {
            DecodeEngineByte(m_s, i, b);
        }
    }
    if (!at) UpdateFuelConsumption(m_s);
}

void FrameProcessor::feedAfterFrame(uint32_t start) {
    IFrameConsumers* c = m_s.seams.frames;
    if (!c) return;
    const ProtocolState& proto = m_s.proto;

    CallConsumer(m_s, [&] {
        if (c->ActiveTestWindowExists() && c->AutoRunning()) c->PowerBalanceSample();
    });

    CallConsumer(m_s, [&] {
        if (proto.BusyCounter != 0 || !c->ChartVisible() || c->BoundChannels() < 1) return;
        if (c->ChartResetRequested()) {
            c->ClearChartResetRequest();
            c->ActPlotReset();
        }
        ++ChartSample;
        if (++ChartPointsSinceTrim > 900) {
            for (int ch = 0; ch < IFrameConsumers::ChannelCount; ++ch) {
                if (c->ChannelKind(ch) != tio_None) c->ChannelDropOldest(ch, 250);
            }
            ChartPointsSinceTrim = 0;
        }
        for (int ch = 0; ch < IFrameConsumers::ChannelCount; ++ch) {
            if (c->ChannelKind(ch) == tio_None) continue;
            const TECUItem* item = c->ChannelItem(ch);
            if (!item) continue;
            if (item->ValueType == 0)
                c->ChannelAddPoint(ch, double(ChartSample), double(item->IntValue));
            else if (item->ValueType == 1)
                c->ChannelAddPoint(ch, double(ChartSample), item->RealValue);
        }
    });

    CallConsumer(m_s, [&] {
        if (!c->LogOn()) return;
        const uint32_t interval = c->LogInterval();
        if (interval > 100) {
            const uint32_t due = c->LogNextDue();
            // 0 is the "due now" the log sets at start, whatever the tick count.
            if (due == 0 || int32_t(start - due) >= 0) {
                c->SetLogNextDue(start + interval);
                c->AppendLogRow();
            }
        } else {
            c->AppendLogRow();
        }
    });
}

void FrameProcessor::afterFrames(uint32_t start) {
    IFrameConsumers* c = m_s.seams.frames;
    const ProtocolState& proto = m_s.proto;
    if (!c) return;

    if (proto.BusyCounter != 0) return;
    CallConsumer(m_s, [&] {
        if (c->ActiveTestWindowExists() && c->TestPending()) c->ActiveTestAfterFrame();
    });

    if (proto.BusyCounter != 0) return;
    CallConsumer(m_s, [&] {
        if (!c->ChartVisible() || c->BoundChannels() < 1 || !c->MonitorTabShown()) return;
        ChartRepaintDivisor = c->PlotTrackingChecked() ? 2 : 6;
        if (++ChartRepaintCounter > ChartRepaintDivisor) {
            ChartRepaintCounter = 0;
            c->ChartEndUpdate();
        }
    });

    if (proto.BusyCounter != 0) return;
    CallConsumer(m_s, [&] {
        if (c->SchemeLoading()) return;
        if (!tickBefore(NextBoardRefresh, start) || !c->BoardActive() || c->BoardSuspended())
            return;
        c->BoardUpdateAll();
        NextBoardRefresh = start + 200;
        if (c->AutoMaxMinReset() && tickBefore(NextMaxMinReset, start)) {
            c->ActMaxMinReset();
            NextMaxMinReset = start + c->MaxMinInterval();
        }
    });
}

void FrameProcessor::ConfirmByQuiet() {
    if (m_s.ecu.State != sst_Streaming || ProcessingGuard) return;
    const uint32_t now = m_s.clock.now();
    m_quietAllowed = int32_t(now - m_s.ring.LastRxTick) >= int32_t(QuietMs);
    ProcessFrames();
    m_quietAllowed = false;
}

void FrameProcessor::ProcessFrames() {
    ProtocolState& proto = m_s.proto;
    if (ProcessingGuard || proto.BusyCounter != 0) return;
    ProcessingGuard = true;
    m_awaitingConfirm = false;
    if (proto.TestInFlight) proto.TestInFlight = false;
    const uint32_t start = m_s.clock.now();
    IFrameConsumers* c = m_s.seams.frames;
    if (c) CallConsumer(m_s, [&] { c->ChartBeginUpdate(); });

    bool leftRun = false; // the stream stopped under us: skip the after-frames work
    for (;;) {
        if (proto.BusyCounter != 0 || m_s.ecu.State != sst_Streaming || proto.IdentifyGuard) {
            leftRun = true;
            break;
        }
        const Take taken = takeFrame();
        if (taken == Take::None) break;
        if (taken == Take::Discarded) continue;
        decodeFrame();
        if (m_s.seams.events) m_s.seams.events->FrameDecoded();
        feedAfterFrame(start);
        if (proto.Shutdown || proto.BusyCounter != 0) break;
    }

    if (!leftRun) afterFrames(start);

    // A frame waits for the byte that confirms it; if the line falls silent instead, the reply
    // tick takes it (ConfirmByQuiet).
    if (m_awaitingConfirm && m_s.seams.replyTimer) m_s.seams.replyTimer->ArmReplyTimer();
    ProcessingGuard = false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
