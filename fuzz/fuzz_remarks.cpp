// The remark file reader on arbitrary bytes: it must never crash, and what it reads must write
// back and read again to the same rows.

#include "storage/remarks.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const kamet::RemarkTable t = kamet::RemarkTable::Parse(bytes);
    const kamet::RemarkTable back = kamet::RemarkTable::Parse(t.Serialize());
    if (back.Rows() != t.Rows()) std::abort();
    for (const auto& [code, remark] : t.Rows()) {
        if (code.isEmpty() || code.size() > kamet::RemarkTable::CodeLimit ||
            remark.size() > kamet::RemarkTable::RemarkLimit)
            std::abort();
    }
    return 0;
}
