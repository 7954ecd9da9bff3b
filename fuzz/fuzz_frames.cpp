// Receive ring + frame processor under arbitrary input. The first bytes choose the profile, the
// layout, the masks and the ring position; the rest is delivered in chunks whose sizes the input
// also chooses, with the busy counter toggled between chunks.
#include "protocol/rxring_testaccess.h"
#include "protocol/session.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t take() { return n ? (--n, *p++) : 0; }
};

void check(KametSession& s) {
    const int writePos = RxRingTestAccess::writePos(s.ring);
    if (s.ring.readPos() < 1 || s.ring.readPos() > RxRing::Size || writePos < 1 ||
        writePos > RxRing::Size + 1 || s.ring.count() < 0 || s.ring.receiving() ||
        s.frames.ProcessingGuard)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    ManualTick clock(uint32_t(in.take()) << 24);
    KametSession s(&clock);
    s.ecu.Profile = in.take() % 3;
    s.ecu.State = sst_Streaming;
    s.ecu.InjectorCapacity = int32_t(in.take()) << (in.take() % 24);
    s.ecu.Item(tio_calc_FuelHour)->Selected = in.take() & 1;
    s.ecu.Item(tio_calc_Fuel100)->Selected = in.take() & 1;
    s.proto.RxMask = in.take();
    // Every frame length the layout allows, 1..256: an engine list of many registers and an
    // A/T frame longer than the 18 bytes it decodes.
    const int length = 1 + in.take();
    for (int i = 1; i <= length; ++i)
        s.frames.FrameMap[i] = in.take();
    s.frames.FrameLength = length;
    const int start = 1 + ((in.take() << 8 | in.take()) % RxRing::Size);
    RxRingTestAccess::startAt(s.ring, start);

    while (in.n > 0) {
        const uint8_t ctl = in.take();
        if (ctl == 0xFE) {
            s.proto.BusyCounter = s.proto.BusyCounter ? 0 : 1;
            continue;
        }
        const size_t chunk = std::min<size_t>(in.n, size_t(ctl) + 1);
        s.ring.append(in.p, int(chunk));
        in.p += chunk;
        in.n -= chunk;
        clock.advance(ctl);
        check(s);
    }
    s.proto.BusyCounter = 0;
    s.frames.ProcessFrames();
    check(s);
    return 0;
}
