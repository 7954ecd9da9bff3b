// Cost of the exchange report on the receive path: one record per received chunk goes straight
// to the raw file (unbuffered), so this is what every chunk pays while a report records; and how
// fast a packed report is read back.

#include "protocol/session.h"
#include "report/exchangereport.h"
#include "report/reportreader.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_ReceiveChunkRecorded(benchmark::State& state) {
    QTemporaryDir dir;
    KametSession s;
    ExchangeReport report;
    report.ReportInit(dir.filePath(QStringLiteral("bugreport")));
    s.seams.recorder = &report;
    report.ReportStart();
    std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    for (auto _ : state) {
        s.ring.append(chunk.data(), int(chunk.size()));
        s.ring.ResetRing();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    report.ReportStop();
}
BENCHMARK(BM_ReceiveChunkRecorded)->Arg(4)->Arg(64);

static void BM_ReceiveChunkNotRecorded(benchmark::State& state) {
    KametSession s;
    std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    for (auto _ : state) {
        s.ring.append(chunk.data(), int(chunk.size()));
        s.ring.ResetRing();
    }
}
BENCHMARK(BM_ReceiveChunkNotRecorded)->Arg(4)->Arg(64);

// An hour of stream at line speed is about 10^5 records; read 10^5 from the archive.
static void BM_ReadPackedReport(benchmark::State& state) {
    QTemporaryDir dir;
    ExchangeReport report;
    report.ReportInit(dir.filePath(QStringLiteral("bugreport")));
    report.ReportStart();
    const QByteArray payload(8, '\x11');
    for (int i = 0; i < 100000; ++i)
        report.ReportWrite(100, payload);
    report.ReportStop();
    for (auto _ : state) {
        ReportReader reader;
        QString error;
        reader.open(report.ArchivePath(), &error);
        ReportRecord r;
        int n = 0;
        while (reader.next(r, &error))
            ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ReadPackedReport)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
