// The default board: one full repaint of the board (all panels, offscreen raster), one refresh
// of every panel with changed values (what the frame processor does every 200 ms, including the
// repaint it causes), and loading the default scheme onto the board.
// Run with QT_QPA_PLATFORM=offscreen.
#include "board/f_panel.h"
#include "protocol/session.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace kamet::board;

namespace {

struct Rig {
    KametSession s;
    std::unique_ptr<Tf_panel> w;
    Rig() {
        BoardHost host;
        host.systemDir = QStringLiteral(KAMET_DATA_DIR "/");
        w = std::make_unique<Tf_panel>(s, host);
        w->resize(800, 520);
        w->show();
        w->LoadSchemeFile(QStringLiteral(KAMET_DATA_DIR "/scheme_def/scheme800x600.ipa"));
        QCoreApplication::processEvents();
    }
};

// A function-local static, so the rig is built on first use, after QApplication exists in main,
// and all three benchmarks share one board and whatever state the previous one left on it.
Rig& rig() {
    static Rig r;
    return r;
}

void BM_FullRepaint(benchmark::State& state) {
    Rig& r = rig();
    QWidget* canvas = r.w->io_viewer->Canvas();
    // The image is sized to the canvas once; each iteration renders the whole widget tree into it
    // off screen, with no window system paint involved.
    QImage img(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&img);
        canvas->render(&p);
        p.end();
        benchmark::DoNotOptimize(img.bits());
    }
    // The panel count from the loaded scheme is reported so the repaint time can be related to the
    // board's size.
    state.counters["panels"] = double(r.w->io_viewer->Panels().size());
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_RefreshChangedValues(benchmark::State& state) {
    Rig& r = rig();
    r.w->io_viewer->SetIOActive(true);
    TECU& e = r.s.ecu;
    int k = 0;
    for (auto _ : state) {
        // Each item follows k with a period of 2 to 256, so every item differs from one iteration
        // to the next; for example, k=1 gives CAS_Pos 840, speed 1 and coolant 61.
        ++k;
        e.Item(tio_CAS_Pos)->IntValue = 800 + (k % 50) * 40;
        e.Item(tio_CAS_Pos)->ValueText = QString::number(e.Item(tio_CAS_Pos)->IntValue);
        e.Item(tio_Vehicle_speed)->IntValue = k % 120;
        e.Item(tio_Coolant_temp)->IntValue = 60 + k % 30;
        e.Item(tio_Battery_Voltage)->RealValue = 12.0 + (k % 20) * 0.1;
        e.Item(tio_Throttle_Pos_Sensor)->IntValue = 400 + (k % 40) * 50;
        e.Item(tio_LH_O2_Sensor_Voltage)->IntValue = (k % 2) ? 100 : 800;
        e.Item(tio_0x1E)->IntValue = k & 0xFF;
        r.w->io_viewer->UpdateAll();
        // The repaint the refresh asks for.
        r.w->repaint();
    }
    // IO is switched off again after the loop.
    r.w->io_viewer->SetIOActive(false);
}
BENCHMARK(BM_RefreshChangedValues)->Unit(benchmark::kMillisecond);

void BM_LoadDefaultScheme(benchmark::State& state) {
    Rig& r = rig();
    for (auto _ : state) {
        r.w->LoadSchemeFile(QStringLiteral(KAMET_DATA_DIR "/scheme_def/scheme800x600.ipa"));
    }
}
BENCHMARK(BM_LoadDefaultScheme)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // An existing QT_QPA_PLATFORM is kept and offscreen is used otherwise, set before QApplication
    // is built because the platform is chosen there.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
