#include "protocol/frames.h"

#include "protocol/consumercall.h"
#include "protocol/decode.h"
#include "protocol/session.h"

#include <QCoreApplication>

namespace {

inline int nextPos(int p) {
    return p >= RxRing::Size ? 1 : p + 1;
}

} // namespace

void FrameProcessor::ResetFrameLayout() {
    FrameLength = 0;
    FrameMap.fill(0xFF);
    DiscardedFrames = 0;
    m_plausibility.Reset();
}

FrameProcessor::Take FrameProcessor::takeFrame() {
    RxRing& ring = m_s.ring;
    int n = ring.count();
    int p = RxRing::wrap(ring.readPos());
    bool found = false;
    while (n - 2 >= FrameLength && !found) {
        if (ring.At(p) == 0xFF) {
            --n;
            p = nextPos(p);
            found = ring.At(p) == FrameLength;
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
        ring.SetUnread(p, n);
        return judgeFrame(p, -1);
    }
    int after = p;
    for (int i = 0; i < FrameLength; ++i)
        after = nextPos(after);
    ring.SetUnread(p, n);
    if (ring.At(after) != 0xFF) {
        // Only the header is consumed: a true frame start inside the bad data is still found.
        ++DiscardedFrames;
        return Take::Discarded;
    }
    // The next frame's length byte, when it is here, must be this frame's length too.
    if (n > FrameLength + 1 && ring.At(nextPos(after)) != FrameLength) {
        ++DiscardedFrames;
        return Take::Discarded;
    }
    return judgeFrame(p, after);
}

FrameProcessor::Take FrameProcessor::judgeFrame(int p, int after) {
    if (m_s.ecu.Profile == ProfileAT || !ValueChecks) return Take::Frame;
    RxRing& ring = m_s.ring;
    const auto byteAt = [&](int pos) { return ring.At(RxRing::wrap(p + pos - 1)); };
    if (m_plausibility.Accept(byteAt, FrameLength, FrameMap, m_s.clock.now())) return Take::Frame;
    // Length and start were right, so the data is skipped whole: no frame starts inside it.
    ++DiscardedFrames;
    if (after < 0) after = RxRing::wrap(p + FrameLength);
    ring.SetUnread(after, ring.count() - FrameLength);
    return Take::Discarded;
}

void FrameProcessor::decodeFrame() {
    const ProtocolState& proto = m_s.proto;
    const TECU& ecu = m_s.ecu;
    RxRing& ring = m_s.ring;
    const bool at = ecu.Profile == ProfileAT;
    for (int i = 1; !proto.Shutdown && FrameLength != 0 && proto.BusyCounter == 0 &&
                    i <= FrameLength && ecu.State == sst_Streaming && ring.count() > 0;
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

void FrameProcessor::AddConsumer(FrameSlot slot, IFrameConsumer* consumer) {
    if (!consumer || HasConsumer(consumer)) return;
    if (m_iterating > 0) {
        m_added.push_back({slot, consumer});
        return;
    }
    // After the last of its slot, so a slot keeps the order of registration.
    auto it = m_consumers.begin();
    while (it != m_consumers.end() && it->slot <= slot)
        ++it;
    m_consumers.insert(it, {slot, consumer});
}

void FrameProcessor::RemoveConsumer(IFrameConsumer* consumer) {
    if (!consumer) return;
    for (Entry& e : m_added)
        if (e.consumer == consumer) e.consumer = nullptr;
    for (Entry& e : m_consumers)
        if (e.consumer == consumer) e.consumer = nullptr;
    if (m_iterating == 0) compactConsumers();
}

bool FrameProcessor::HasConsumer(const IFrameConsumer* consumer) const {
    for (const std::vector<Entry>* list : {&m_consumers, &m_added})
        for (const Entry& e : *list)
            if (e.consumer && e.consumer == consumer) return true;
    return false;
}

void FrameProcessor::compactConsumers() {
    std::erase_if(m_consumers, [](const Entry& e) { return e.consumer == nullptr; });
    std::vector<Entry> added;
    added.swap(m_added);
    for (const Entry& e : added)
        if (e.consumer) AddConsumer(e.slot, e.consumer);
}

void FrameProcessor::feedAfterFrame(uint32_t start) {
    const ProtocolState& proto = m_s.proto;
    // Index walk: the list keeps its length during a pass, removed entries turn null.
    for (size_t i = 0; i < m_consumers.size(); ++i) {
        // The chart takes no point while an exchange holds the link; the others are not held.
        if (m_consumers[i].slot == FrameSlot::Chart && proto.BusyCounter != 0) continue;
        if (IFrameConsumer* c = m_consumers[i].consumer)
            CallConsumer(m_s, [&] { c->AfterFrame(start); });
    }
}

void FrameProcessor::afterFrames(uint32_t start) {
    const ProtocolState& proto = m_s.proto;
    for (size_t i = 0; i < m_consumers.size(); ++i) {
        // A consumer that started an exchange (a pending test) ends the pass for the others.
        if (proto.BusyCounter != 0) return;
        if (IFrameConsumer* c = m_consumers[i].consumer)
            CallConsumer(m_s, [&] { c->AfterPass(start); });
    }
}

void FrameProcessor::ConfirmByQuiet() {
    if (m_s.ecu.State != sst_Streaming || ProcessingGuard) return;
    const uint32_t now = m_s.clock.now();
    m_quietAllowed = int32_t(now - m_s.ring.lastRxTick()) >= int32_t(QuietMs);
    ProcessFrames();
    m_quietAllowed = false;
}

bool FrameProcessor::ProcessDecodedRows(int count, const std::function<uint32_t(int)>& apply) {
    ProtocolState& proto = m_s.proto;
    if (ProcessingGuard || proto.BusyCounter != 0 || proto.Shutdown || count < 0) return false;
    ProcessingGuard = true;
    const uint32_t start = m_s.clock.now();
    ++m_iterating;
    for (size_t i = 0; i < m_consumers.size(); ++i) {
        if (IFrameConsumer* c = m_consumers[i].consumer) CallConsumer(m_s, [&] { c->BeginPass(); });
    }
    bool cut = false;
    for (int i = 0; i < count; ++i) {
        if (proto.Shutdown || proto.BusyCounter != 0) {
            cut = true;
            break;
        }
        const uint32_t rowTick = apply(i);
        if (m_s.seams.events) m_s.seams.events->FrameDecoded();
        feedAfterFrame(rowTick);
    }
    if (!cut) afterFrames(start);
    if (--m_iterating == 0) compactConsumers();
    ProcessingGuard = false;
    return true;
}

void FrameProcessor::ProcessFrames() {
    ProtocolState& proto = m_s.proto;
    if (ProcessingGuard || proto.BusyCounter != 0) return;
    ProcessingGuard = true;
    m_awaitingConfirm = false;
    if (proto.TestInFlight) proto.TestInFlight = false;
    const uint32_t start = m_s.clock.now();
    ++m_iterating;
    for (size_t i = 0; i < m_consumers.size(); ++i) {
        if (IFrameConsumer* c = m_consumers[i].consumer) CallConsumer(m_s, [&] { c->BeginPass(); });
    }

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
    if (--m_iterating == 0) compactConsumers();

    // A frame waits for the byte that confirms it; if the line falls silent instead, the reply
    // tick takes it (ConfirmByQuiet).
    if (m_awaitingConfirm && m_s.seams.replyTimer) m_s.seams.replyTimer->ArmReplyTimer();
    ProcessingGuard = false;
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
