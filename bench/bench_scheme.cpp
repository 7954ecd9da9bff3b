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

// A hostile scheme of 100,000 entries: 1000 numbered panels behind 90,000 other elements in the
// same "panels" element and 3,000 more "panels" elements beside it. Every panel field read walks
// past the others unless the look-up is indexed; writing the panels back removes the extra
// "panels" elements. Arg 0 reads, arg 1 reads and writes back (kamet-cli scheme --write).
QByteArray hostileScheme() {
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<scheme>\r\n<panels>\r\n";
    for (int i = 0; i < 90000; ++i)
        doc += "<x" + QByteArray::number(i % 97) + "/>\r\n";
    for (int i = 0; i < 1000; ++i)
        doc += "<" + QByteArray::number(i) + "><type>1</type><typeview>0</typeview><left>" +
               QByteArray::number(i) +
               "</left><top>5</top><width>150</width><height>150</height></" +
               QByteArray::number(i) + ">\r\n";
    doc += "</panels>\r\n";
    for (int i = 0; i < 3000; ++i)
        doc += "<panels/>\r\n";
    doc += "</scheme>\r\n";
    return doc;
}

void BM_HostileScheme100k(benchmark::State& state) {
    const QByteArray doc = hostileScheme();
    for (auto _ : state) {
        kamet::XmlAppStorage xml;
        if (!xml.loadBytes(doc)) state.SkipWithError(qPrintable(xml.errorString()));
        const auto panels = kamet::readSchemePanels(xml);
        if (panels.size() != 1000) state.SkipWithError("wrong panel count");
        if (state.range(0)) {
            kamet::writeSchemePanels(xml, panels);
            benchmark::DoNotOptimize(xml.toBytes());
        }
    }
    state.counters["doc_MB"] = double(doc.size()) / 1e6;
}
BENCHMARK(BM_HostileScheme100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
