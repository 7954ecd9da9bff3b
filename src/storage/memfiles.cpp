#include "storage/memfiles.h"

#include "storage/inistorage.h"
#include "storage/safefile.h"
#include "storage/xmlstorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    m_leaveAlone = false;
    m_problem.clear();
    QByteArray bytes;
    bool tooLarge = false;
    QString why;
    const OpenResult r = readRegularFile(fileName, MaxFileSize, &bytes, &tooLarge, &why);
    if (r == OpenResult::Missing) return;
    if (r == OpenResult::Opened && isDocumentWithRoot(bytes, QStringLiteral("kamet"))) {
        m_doc = bytes;
        return;
    }
    // Too large, damaged or no file at all: the program keeps no value in it, so there is
    // nothing to gain by replacing it, and whatever it holds stays for the user to look at.
    m_leaveAlone = true;
    m_problem = r == OpenResult::Opened ? QStringLiteral("файл поврежден") : why;
}

bool GridMemFile::save() const {
    m_lastError.clear();
    if (m_fileName.isEmpty()) return false;
    if (m_leaveAlone) return true;
    return writeFileAtomically(m_fileName, m_doc, &m_lastError);
}

bool DockLayout::load(const QString& fileName) {
    *this = DockLayout();
    IniStorage ini;
    if (!ini.load(fileName) || ini.truncatedOnLoad()) return false;
    version = ini.readInteger(QStringLiteral("Layout\\Version"), 0);
    state = QByteArray::fromBase64(ini.readString(QStringLiteral("Layout\\State")).toLatin1());
    geometry =
        QByteArray::fromBase64(ini.readString(QStringLiteral("Layout\\Geometry")).toLatin1());
    return !isEmpty();
}

QString DockLayout::problemWith(const QString& fileName) {
    IniStorage ini;
    if (!ini.load(fileName)) return ini.loadError();
    if (ini.truncatedOnLoad()) return ini.loadError();
    DockLayout probe;
    if (!probe.load(fileName) && QFileInfo(fileName).size() > 0)
        return QStringLiteral("файл поврежден");
    return {};
}

bool DockLayout::save(const QString& fileName, QString* error) const {
    IniStorage ini;
    ini.writeInteger(QStringLiteral("Layout\\Version"), version);
    ini.writeString(QStringLiteral("Layout\\State"), QString::fromLatin1(state.toBase64()));
    ini.writeString(QStringLiteral("Layout\\Geometry"), QString::fromLatin1(geometry.toBase64()));
    // A layout file that could not be read is kept as .bak before the new layout replaces it;
    // one that is no regular file at all is refused by the writer.
    const bool keepOld =
        pathKind(fileName) == PathKind::Regular && !problemWith(fileName).isEmpty();
    return writeFileAtomically(fileName, ini.toBytes(), error, keepOld);
}

QString settingsFileObstacle(const QString& fileName) {
    const QFileInfo file(fileName);
    const PathKind kind = pathKind(fileName);
    if (kind != PathKind::Missing && kind != PathKind::Regular) return pathKindRefusal(kind);
    if (file.exists() && !file.isWritable()) return QStringLiteral("файл только для чтения");
    // A symbolic link's target is what gets replaced, in the target's folder.
    const QFileInfo dir(file.isSymLink() ? QFileInfo(file.canonicalFilePath()).absolutePath()
                                         : file.absolutePath());
    if (!dir.isDir()) return QStringLiteral("папка не существует");
    // The atomic save writes a new file beside the old one and renames it over.
    if (!dir.isWritable()) return QStringLiteral("папка недоступна для записи");
    return {};
}

} // namespace kamet
