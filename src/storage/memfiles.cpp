#include "storage/memfiles.h"

#include "storage/inistorage.h"
#include "storage/xmlstorage.h"

#include <QFile>
#include <QSaveFile>

namespace kamet {

QByteArray GridMemFile::emptyDocument() {
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<kamet/>\r\n");
}

bool GridMemFile::isDocumentWithRoot(const QByteArray& xml, const QString& root) {
    // The settings storage's own reader: it accepts the element names such as "0" that its
    // documents use and that a strict XML parser refuses.
    XmlAppStorage doc(root);
    return doc.loadBytes(xml) && doc.hasOwnRoot();
}

void GridMemFile::open(const QString& fileName) {
    m_fileName = fileName;
    m_doc = emptyDocument();
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = f.read(16 * 1024 * 1024);
    if (isDocumentWithRoot(bytes, QStringLiteral("kamet"))) m_doc = bytes;
}

bool GridMemFile::save() const {
    if (m_fileName.isEmpty()) return false;
    QSaveFile f(m_fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(m_doc) != m_doc.size()) return false;
    return f.commit();
}

bool DockLayout::load(const QString& fileName) {
    *this = DockLayout();
    IniStorage ini;
    if (!ini.load(fileName)) return false;
    version = ini.readInteger(QStringLiteral("Layout\\Version"), 0);
    state = QByteArray::fromBase64(ini.readString(QStringLiteral("Layout\\State")).toLatin1());
    geometry =
        QByteArray::fromBase64(ini.readString(QStringLiteral("Layout\\Geometry")).toLatin1());
    return !isEmpty();
}

bool DockLayout::save(const QString& fileName) const {
    IniStorage ini;
    ini.writeInteger(QStringLiteral("Layout\\Version"), version);
    ini.writeString(QStringLiteral("Layout\\State"), QString::fromLatin1(state.toBase64()));
    ini.writeString(QStringLiteral("Layout\\Geometry"), QString::fromLatin1(geometry.toBase64()));
    return ini.saveAs(fileName);
}

} // namespace kamet
