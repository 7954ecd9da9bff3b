// Loading a settings file of the largest size the reader accepts: one section of many keys, and
// many small sections. Both shapes used to cost time quadratic in the number of names.

#include "storage/inistorage.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray oneSection() {
    QByteArray text = "[Options]\r\n";
    for (int i = 0; text.size() < kamet::IniStorage::MaxFileSize - 64; ++i)
        text += "Key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\r\n";
    return text;
}

QByteArray manySections() {
    QByteArray text;
    for (int i = 0; text.size() < kamet::IniStorage::MaxFileSize - 64; ++i)
        text += "[Section" + QByteArray::number(i) + "]\r\nK=" + QByteArray::number(i) + "\r\n";
    return text;
}

void BM_IniLoad4MbOneSection(benchmark::State& state) {
    const QByteArray text = oneSection();
    for (auto _ : state) {
        kamet::IniStorage ini;
        ini.fromBytes(text);
        benchmark::DoNotOptimize(ini.readString(QStringLiteral("Options\\Key1")));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_IniLoad4MbOneSection)->Unit(benchmark::kMillisecond);

void BM_IniLoad4MbManySections(benchmark::State& state) {
    const QByteArray text = manySections();
    for (auto _ : state) {
        kamet::IniStorage ini;
        ini.fromBytes(text);
        benchmark::DoNotOptimize(ini.readString(QStringLiteral("Section7\\K")));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_IniLoad4MbManySections)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
