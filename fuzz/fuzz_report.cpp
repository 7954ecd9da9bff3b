// The exchange-report reader on arbitrary bytes, as a raw report or a zip archive holding one:
// it reads record after record in order, each whole, until the end or a damaged record, and
// every record it gives can be put into words.
#include "report/reportreader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ReportReader reader;
    QString error;
    if (!reader.openBytes(bytes, &error)) {
        if (error.isEmpty()) std::abort();
        return 0;
    }
    ReportRecord r;
    qint64 expected = 0;
    while (reader.next(r, &error)) {
        if (r.offset != expected || r.length < 2 || r.payload.size() != r.length - 2) std::abort();
        expected += r.length;
        (void)ReportRecordMeaning(r, reader.rxMask(), reader.txMask());
        (void)ReportHex(r.payload);
    }
    // The end, or a damaged record with the reason: never a silent stop in the middle.
    if (!reader.fromArchive() && error.isEmpty() && expected != bytes.size()) std::abort();
    if (reader.next(r, &error)) std::abort(); // stays at the end
    return 0;
}
