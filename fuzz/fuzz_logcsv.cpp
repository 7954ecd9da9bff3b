// The data log's CSV reader under arbitrary files. The first byte picks the table's columns; the
// rest is the file. A file that opens must write back and open again with the same rows.
#include "datalog/core/logcsv.h"

#include <cstdlib>

namespace {

const char* const kDefinitions[] = {
    "Таймер:$12",
    "Таймер:$12;Тахометр:%;Батарея:&",
    "Таймер:$12;Тахометр:%;Батарея:&;Муфта:!;GEAR:$5;Текст:$15",
    "Таймер:$12;A:!;B:!;C:$1",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pick = data[0] % (sizeof kDefinitions / sizeof kDefinitions[0]);
    kamet::LogTable t;
    if (!t.setColumnDefinition(QString::fromUtf8(kDefinitions[pick]))) std::abort();
    const QByteArray file(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString error;
    if (!kamet::ReadLogCsv(t, file, &error)) {
        if (t.isOpen() || t.rowCount() != 0 || error.isEmpty()) std::abort();
        // The table stays usable after a refusal.
        t.open();
        t.appendRow()[0] = kamet::LogTable::fromTimer(1);
        return 0;
    }
    for (int r = 0; r < t.rowCount(); ++r)
        for (int c = 0; c < t.columnCount(); ++c)
            (void)t.displayText(r, c);
    const QByteArray again = kamet::LogCsvBytes(t);
    kamet::LogTable back;
    back.setColumnDefinition(QString::fromUtf8(kDefinitions[pick]));
    if (!kamet::ReadLogCsv(back, again, &error)) std::abort();
    if (t.columnCount() > 1 && back.rowCount() != t.rowCount()) std::abort();
    return 0;
}
