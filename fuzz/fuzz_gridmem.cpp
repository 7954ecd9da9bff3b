// grid.mem under arbitrary input: the file is taken as it is when it is a settings document with
// the program's root, otherwise replaced by an empty one; what is kept reads and writes back
// unchanged through the XML storage that the windows use on it.
#include "storage/memfiles.h"
#include "storage/xmlstorage.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <unistd.h>

namespace {

QString scratchFile() {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/fuzz_gridmem_%1.mem").arg(::getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(scratchFile());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(bytes);
    }
    kamet::GridMemFile grid;
    grid.open(scratchFile());
    const QByteArray doc = grid.document();
    const bool kept = doc == bytes;
    if (!kept && doc != kamet::GridMemFile::emptyDocument()) std::abort();
    if (!kamet::GridMemFile::isDocumentWithRoot(doc, QStringLiteral("kamet"))) std::abort();

    kamet::XmlAppStorage xml(QStringLiteral("kamet"));
    if (!xml.loadBytes(doc)) std::abort();
    const QByteArray written = xml.toBytes();
    kamet::XmlAppStorage back(QStringLiteral("kamet"));
    if (!back.loadBytes(written) || back.toBytes() != written) std::abort();
    // grid.save() is left out: its atomic save syncs to disk and would slow the run to a crawl,
    // and it writes document() as it is.
    return 0;
}
