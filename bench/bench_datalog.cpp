// The data log: saving a long log, the same rows through Python's csv module for comparison,
// and the cost and memory of appending one row while recording.
#include "datalog/core/logcsv.h"
#include "datalog/core/logrecorder.h"
#include "protocol/rxring_testaccess.h"
#include "protocol/session.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KAMET_BENCH_DIR
#define KAMET_BENCH_DIR "."
#endif

using namespace kamet;

namespace {

constexpr int kRows = 1000000;

// Timer, 9 integers, 8 reals, 2 booleans: the shape of a full engine log. Values follow the
// same pattern as bench/csv_python.py.
LogTable& bigTable() {
    static LogTable t;
    if (t.rowCount() == kRows) return t;
    QString def = QStringLiteral("Таймер:$12");
    for (int k = 0; k < 9; ++k)
        def += QStringLiteral(";i%1:%").arg(k);
    for (int k = 0; k < 8; ++k)
        def += QStringLiteral(";r%1:&").arg(k);
    def += QStringLiteral(";b0:!;b1:!");
    t.setColumnDefinition(def);
    t.open();
    t.reserveRows(kRows);
    for (int r = 0; r < kRows; ++r) {
        const int i = r % 1000;
        uint64_t* row = t.appendRow();
        row[0] = LogTable::fromTimer(uint32_t(r) * 40u);
        for (int k = 0; k < 9; ++k)
            row[1 + k] = LogTable::fromInt(800 + (i * 7 + k * 13) % 5000 - (k == 3 ? 40 : 0));
        for (int k = 0; k < 8; ++k)
            row[10 + k] = LogTable::fromReal(12.5 + double((i * 31 + k * 17) % 1000) / 100.0);
        row[18] = LogTable::fromBool(i % 2);
        row[19] = LogTable::fromBool((i / 3) % 2);
    }
    return t;
}

void BM_SaveMillionRows(benchmark::State& state) {
    LogTable& t = bigTable();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    const LogSeparators sep =
        state.range(0) ? LogSeparators{QChar(','), QChar('.')} : LogSeparators{};
    for (auto _ : state) {
        if (!WriteLogCsv(t, path, sep)) state.SkipWithError("save failed");
    }
    state.counters["rows"] = kRows;
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["bytes_per_row_in_memory"] = double(t.memoryBytes()) / kRows;
}
BENCHMARK(BM_SaveMillionRows)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// kB of a field of /proc/self/status ("VmRSS:", "VmHWM:").
long statusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
    return kb;
}

// Reading the million-row log back: time, and the memory the read takes at its peak beside the
// table it fills (the peak resident size is reset before each read).
void BM_ReadMillionRows(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    if (!WriteLogCsv(bigTable(), path, LogSeparators{})) {
        state.SkipWithError("save failed");
        return;
    }
    double peakExtraMb = 0, tableMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LogTable t;
        t.setColumnDefinition(bigTable().columnDefinition());
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f); // resets the peak resident size
            std::fclose(f);
        }
        const long before = statusKb("VmRSS:");
        state.ResumeTiming();
        QString error;
        if (!ReadLogCsvFile(t, path, &error)) state.SkipWithError(qPrintable(error));
        state.PauseTiming();
        peakExtraMb = double(statusKb("VmHWM:") - before) / 1024.0;
        tableMb = double(t.memoryBytes()) / (1024.0 * 1024.0);
        if (t.rowCount() != kRows) state.SkipWithError("row count");
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["table_MiB"] = tableMb;
    state.counters["read_peak_MiB"] = peakExtraMb;
    state.counters["peak_per_table"] = tableMb > 0 ? peakExtraMb / tableMb : 0;
}
BENCHMARK(BM_ReadMillionRows)->Iterations(2)->Unit(benchmark::kMillisecond);

// Python's csv module on the same rows, timed by the script itself (building its rows is not
// counted). Skipped when python3 is missing.
void BM_PythonCsvMillionRows(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("py.csv"));
    const QByteArray cmd = QStringLiteral("python3 %1/csv_python.py %2 %3")
                               .arg(QStringLiteral(KAMET_BENCH_DIR))
                               .arg(kRows)
                               .arg(path)
                               .toLocal8Bit();
    for (auto _ : state) {
        FILE* p = popen(cmd.constData(), "r");
        double seconds = -1;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
        if (p) pclose(p);
        if (seconds < 0) {
            state.SkipWithError("python3 csv run failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_PythonCsvMillionRows)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One recorded row of 20 columns (timer + 19 parameters of the engine profile).
void BM_AppendLogRow(benchmark::State& state) {
    ManualTick clock(1000);
    KametSession s(&clock);
    LogRecorder rec(s);
    std::vector<TTypeIOPanel> kinds;
    for (TTypeIOPanel k : LogFieldOrder(ProfileDefault)) {
        if (kinds.size() == 19) break;
        kinds.push_back(k);
    }
    rec.prepareColumns(kinds, QString());
    rec.startClock();
    rec.table().reserveRows(int(state.max_iterations > 0 ? state.max_iterations : 0));
    s.frames.FrameLength = 20;
    RxRingTestAccess::count(s.ring) =
        45; // a backlog of two frames: the corrected time is worked out too
    for (auto _ : state) {
        clock.advance(25);
        rec.appendRow();
    }
    state.counters["rows"] = rec.table().rowCount();
    state.counters["bytes_per_row"] =
        rec.table().rowCount() ? double(rec.table().memoryBytes()) / rec.table().rowCount() : 0;
}
BENCHMARK(BM_AppendLogRow)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
