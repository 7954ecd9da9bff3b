// Frame processor throughput: a ring full of stream frames decoded in one pass, with values that
// change every frame and with values that never change, for the engine and the A/T profiles;
// and once with the four frame feeds registered (five chart channels, a log row per frame).
#include "protocol/feeds.h"
#include "protocol/rxring_testaccess.h"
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
        uint8_t* const ring = RxRingTestAccess::buffer(s.ring);
        int pos = 1;
        for (int f = 0; f < frames; ++f) {
            ring[pos++] = 0xFF;
            ring[pos++] = uint8_t(layout.size());
            for (size_t i = 0; i < layout.size(); ++i) {
                // Alternate two values per register; never 0xFF so the search is not tempted.
                const uint8_t base = uint8_t(0x20 + i * 7);
                ring[pos++] = changing ? uint8_t(base + (f & 1)) : base;
            }
        }
        // The next frame's start: a frame is decoded only once the byte after it confirms it.
        ring[pos] = 0xFF;
    }

    void pass() {
        s.ring.SetUnread(1, frames * (s.frames.FrameLength + 2) + 1);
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
    // Left: the confirming start byte, and after an A/T frame its two bytes that are never
    // decoded (they wait for the next search).
    if (rig.s.ring.count() > 3) state.SkipWithError("frames left undecoded");
    const double frames = double(state.iterations()) * rig.frames;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["s/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sinks that only count: what remains is the feeds' own work and the dispatch.
struct CountingSinks final : IChartSink, IBoardSink, ILogSink, IActiveTestSink {
    KametSession& s;
    long long points = 0, rows = 0, refreshes = 0;
    explicit CountingSinks(KametSession& session) : s(session) {}
    bool ChartVisible() const override { return true; }
    int BoundChannels() const override { return ChannelCount; }
    TTypeIOPanel ChannelKind(int) const override { return tio_CAS_Pos; }
    const TECUItem* ChannelItem(int) const override { return s.ecu.Item(tio_CAS_Pos); }
    void ChannelAddPoint(int, double, double) override { ++points; }
    void ChannelDropOldest(int, int) override {}
    void ChartEndUpdate() override {}
    void ActPlotReset() override {}
    bool ChartTabShown() const override { return true; }
    bool PlotTracking() const override { return true; }
    bool SchemeLoading() const override { return false; }
    bool BoardActive() const override { return true; }
    bool BoardSuspended() const override { return false; }
    void BoardUpdateAll() override { ++refreshes; }
    bool AutoMaxMinReset() const override { return true; }
    uint32_t MaxMinInterval() const override { return 15000; }
    void ActMaxMinReset() override {}
    bool LogOn() const override { return true; }
    uint32_t LogInterval() const override { return 0; }
    void AppendLogRow() override { ++rows; }
    bool AutoRunning() const override { return false; }
    void PowerBalanceSample() override {}
    bool TestPending() const override { return false; }
    void ActiveTestAfterFrame() override {}
};

void BM_Engine20_AllChange_Feeds(benchmark::State& st) {
    Rig rig(kEngineLayout, ProfileDefault, true);
    CountingSinks sinks(rig.s);
    ActiveTestFeed test(rig.s.frames, sinks);
    ChartFeed chart(rig.s.frames, sinks);
    LogFeed log(rig.s.frames, sinks);
    BoardFeed board(rig.s.frames, sinks);
    rig.pass();
    for (auto _ : st) {
        rig.pass();
        benchmark::DoNotOptimize(sinks.points);
    }
    if (sinks.rows != (long long)(st.iterations() + 1) * rig.frames)
        st.SkipWithError("a frame was not logged");
    const double frames = double(st.iterations()) * rig.frames;
    st.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    st.counters["s/frame"] =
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
BENCHMARK(BM_Engine20_AllChange_Feeds);
BENCHMARK(BM_Ka24e20_AllChange);
BENCHMARK(BM_At20_NoChange);
BENCHMARK(BM_At20_AllChange);
BENCHMARK_MAIN();
