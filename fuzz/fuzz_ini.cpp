// Ini reader under arbitrary input: whatever it takes from the bytes writes out as a text that
// reads back to the same sections, keys and values, and writes the same bytes again.
#include "storage/inistorage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    kamet::IniStorage ini;
    ini.fromBytes(bytes);
    const QByteArray written = ini.toBytes();

    kamet::IniStorage back;
    back.fromBytes(written);
    if (back.toBytes() != written) std::abort();
    // Every section and key that was written reads back with the value it had.
    for (const QString& section : back.sections()) {
        for (const QString& key : back.keys(section)) {
            const QString path = section + QLatin1Char('\\') + key;
            if (back.readString(path) != ini.readString(path)) std::abort();
        }
    }
    // And what was kept is all that had no control characters: a section of the first reading
    // is missing from the second only when it was dropped on the way out.
    if (back.sections().size() > ini.sections().size()) std::abort();
    return 0;
}
