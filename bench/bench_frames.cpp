// Frame processor throughput: a ring full of stream frames decoded in one pass, with values that
// change every frame and with values that never change, for the engine and the A/T profiles.
#include "protocol/session.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

// 20 registers in the order the stream builder requests them.
const std::vector<uint8_t> kEngineLayout = {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x0B,
                                            0x0C, 0x0D, 0x11, 0x14, 0x15, 0x16, 0x17,
                                            0x1A, 0x1C, 0x1E, 0x1F, 0x21, 0x13};

struct Rig {
    ManualTick clock{1000};
    KametSession s{&clock};
    int frames = 0;

    Rig(const std::vector<uint8_t>& layout, uint8_t profile, bool changing) {
        s.ecu.Profile = profile;
        s.ecu.State = sst_Streaming;
        s.ecu.Item(tio_calc_FuelHour)->Selected = true;
        s.ecu.Item(tio_calc_Fuel100)->Selected = true;
        for (size_t i = 0; i < layout.size(); ++i)
            s.frames.FrameMap[i + 1] = layout[i];
        s.frames.FrameLength = int32_t(layout.size());
        // As many whole frames as the ring holds, an even number so that the first frame of the
        // next pass differs from the last of this one.
        const int frameBytes = int(layout.size()) + 2;
        frames = (RxRing::Size / frameBytes) & ~1;
        int pos = 1;
        for (int f = 0; f < frames; ++f) {
            s.ring.RxBuffer[pos++] = 0xFF;
            s.ring.RxBuffer[pos++] = uint8_t(layout.size());
            for (size_t i = 0; i < layout.size(); ++i) {
                // Alternate two values per register; never 0xFF so the search is not tempted.
                const uint8_t base = uint8_t(0x20 + i * 7);
                s.ring.RxBuffer[pos++] = changing ? uint8_t(base + (f & 1)) : base;
            }
        }
    }

    void pass() {
        s.ring.RxReadPos = 1;
        s.ring.RxCount = frames * (s.frames.FrameLength + 2);
        s.frames.ProcessFrames();
    }
};

void run(benchmark::State& state, const std::vector<uint8_t>& layout, uint8_t profile,
         bool changing) {
    Rig rig(layout, profile, changing);
    rig.pass(); // first conversion of every value out of the measurement
    for (auto _ : state) {
        rig.pass();
        benchmark::DoNotOptimize(rig.s.ecu.Item(tio_CAS_Pos)->IntValue);
    }
    // A/T frames end with two bytes that are never decoded; they wait for the next search.
    if (rig.s.ring.RxCount > 2) state.SkipWithError("frames left undecoded");
    const double frames = double(state.iterations()) * rig.frames;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["s/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<uint8_t> atLayout() {
    std::vector<uint8_t> l;
    for (int r = 0; r < 20; ++r)
        l.push_back(uint8_t(r < 18 ? r : 0xFF));
    return l;
}

void BM_Engine20_NoChange(benchmark::State& st) {
    run(st, kEngineLayout, ProfileDefault, false);
}
void BM_Engine20_AllChange(benchmark::State& st) {
    run(st, kEngineLayout, ProfileDefault, true);
}
void BM_Ka24e20_AllChange(benchmark::State& st) {
    run(st, kEngineLayout, ProfileKA24E, true);
}
void BM_At20_NoChange(benchmark::State& st) {
    run(st, atLayout(), ProfileAT, false);
}
void BM_At20_AllChange(benchmark::State& st) {
    run(st, atLayout(), ProfileAT, true);
}

} // namespace

BENCHMARK(BM_Engine20_NoChange);
BENCHMARK(BM_Engine20_AllChange);
BENCHMARK(BM_Ka24e20_AllChange);
BENCHMARK(BM_At20_NoChange);
BENCHMARK(BM_At20_AllChange);
BENCHMARK_MAIN();
