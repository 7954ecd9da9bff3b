// grid.mem's content under arbitrary input: a settings document with the program's root is
// taken as it is, anything else gives way to an empty one; what is kept reads and writes back
// unchanged through the XML storage that the windows use on it. In memory: a file written and
// read per input would make the disk the thing measured (and the file's own reading is a few
// lines that open the same bytes).
#include "storage/memfiles.h"
#include "storage/xmlstorage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool kept = kamet::GridMemFile::isDocumentWithRoot(bytes, QStringLiteral("kamet"));
    const QByteArray doc = kept ? bytes : kamet::GridMemFile::emptyDocument();
    if (!kamet::GridMemFile::isDocumentWithRoot(doc, QStringLiteral("kamet"))) std::abort();

    kamet::XmlAppStorage xml(QStringLiteral("kamet"));
    if (!xml.loadBytes(doc)) std::abort();
    const QByteArray written = xml.toBytes();
    kamet::XmlAppStorage back(QStringLiteral("kamet"));
    if (!back.loadBytes(written) || back.toBytes() != written) std::abort();
    return 0;
}
