// Scheme reader under arbitrary input: whatever it takes from the bytes must write out as a
// document that reads back cleanly and writes the same bytes again, and the board's reading and
// writing of panels must work on it.
#include "storage/schemefile.h"

#include <QHashFunctions>
#include <cstdlib>

// The storage keeps hash tables (converted keys, shared element names); a fixed seed makes their
// layout, and so the coverage an input shows, the same on every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QHashSeed::setDeterministicGlobalSeed();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    kamet::XmlAppStorage xml;
    xml.loadBytes(bytes);
    const std::vector<kamet::SchemePanel> panels = kamet::readSchemePanels(xml);
    const kamet::SchemeChart chart = kamet::readSchemeChart(xml);
    (void)kamet::readSchemeOptions(xml);
    if (panels.size() > size_t(kamet::kMaxSchemePanels)) std::abort();

    const QByteArray written = xml.toBytes();
    kamet::XmlAppStorage back;
    if (!back.loadBytes(written) || back.toBytes() != written) std::abort();

    // The board's save and a second read give the same panels and chart.
    kamet::writeSchemePanels(back, panels);
    kamet::writeSchemeChart(back, chart);
    kamet::XmlAppStorage again;
    if (!again.loadBytes(back.toBytes())) std::abort();
    if (kamet::readSchemePanels(again) != panels) std::abort();
    if (kamet::readSchemeChart(again).channelType != chart.channelType) std::abort();
    return 0;
}
