// Scheme files: reading a 40-panel scheme from disk into the panel list (what the board does
// before it creates the panels), and writing it back.
#include "storage/schemefile.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

kamet::XmlAppStorage fortyPanels() {
    kamet::XmlAppStorage xml;
    xml.writeString(QStringLiteral("scheme\\options\\name"), QStringLiteral("Сорок приборов"));
    std::vector<kamet::SchemePanel> panels;
    for (int i = 0; i < 40; ++i)
        panels.push_back({1 + i % 18, i % 2, (i % 8) * 160, (i / 8) * 160, 150, 150});
    kamet::writeSchemePanels(xml, panels);
    kamet::SchemeChart chart;
    chart.channelType = {1, 4, 7, 8, 9};
    chart.height = 173;
    chart.hasHeight = chart.hasVisible = chart.visible = true;
    kamet::writeSchemeChart(xml, chart);
    return xml;
}

void BM_LoadFortyPanelScheme(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("forty.ipa"));
    if (!fortyPanels().saveFile(file)) {
        state.SkipWithError("cannot write the scheme");
        return;
    }
    for (auto _ : state) {
        kamet::XmlAppStorage xml;
        xml.loadFile(file);
        auto panels = kamet::readSchemePanels(xml);
        auto chart = kamet::readSchemeChart(xml);
        benchmark::DoNotOptimize(panels);
        benchmark::DoNotOptimize(chart);
        if (panels.size() != 40) state.SkipWithError("wrong panel count");
    }
}
BENCHMARK(BM_LoadFortyPanelScheme)->Unit(benchmark::kMicrosecond);

void BM_SaveFortyPanelScheme(benchmark::State& state) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("forty.ipa"));
    kamet::XmlAppStorage xml = fortyPanels();
    const auto panels = kamet::readSchemePanels(xml);
    for (auto _ : state) {
        kamet::writeSchemePanels(xml, panels);
        if (!xml.saveFile(file)) state.SkipWithError("cannot write the scheme");
    }
}
BENCHMARK(BM_SaveFortyPanelScheme)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
