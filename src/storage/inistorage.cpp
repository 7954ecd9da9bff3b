#include "storage/inistorage.h"

#include "storage/cp1251.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace kamet {

namespace {

const QString kDefaultSection = QStringLiteral("Options");

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A value must stay on its own line: a line break inside it would end the value and could
// smuggle foreign keys or sections into the file.
QString oneLine(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

QString sanitizeName(const QString& s) {
    QString out = oneLine(s).trimmed();
    out.replace(QLatin1Char('='), QLatin1Char('_'));
    out.replace(QLatin1Char(']'), QLatin1Char('_'));
    return out;
}

// Values are trimmed when read, so a value that starts or ends with a blank (a blank used as
// list separator, say) is written in quotes, which the reader strips again.
QString encodeValue(const QString& v) {
    QString line = oneLine(v);
    const bool needQuotes =
        !line.isEmpty() &&
        (line.front().isSpace() || line.back().isSpace() ||
         (line.size() >= 2 && line.front() == QLatin1Char('"') && line.back() == QLatin1Char('"')));
    return needQuotes ? QLatin1Char('"') + line + QLatin1Char('"') : line;
}

QString decodeValue(const QString& raw) {
    QString v = raw.trimmed();
    if (v.size() >= 2 && v.front() == QLatin1Char('"') && v.back() == QLatin1Char('"'))
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace

bool IniStorage::load(const QString& fileName) {
    m_fileName = fileName;
    m_sections.clear();
    m_existed = false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // A settings file is small; anything huge is not ours and is not worth reading whole.
    constexpr qint64 kMaxSize = 4 * 1024 * 1024;
    fromBytes(f.read(kMaxSize));
    m_existed = true;
    return true;
}

void IniStorage::fromBytes(const QByteArray& bytes) {
    m_sections.clear();
    const QString text = fromCp1251(bytes);
    Section* current = nullptr;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0) {
                current = nullptr; // broken header: skip its keys rather than misfile them
                continue;
            }
            current = &sectionFor(line.mid(1, close - 1).trimmed());
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || !current) continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        const QString value = decodeValue(line.mid(eq + 1));
        bool found = false;
        for (Entry& e : current->entries) {
            if (sameName(e.key, key)) { // the first occurrence wins, as with the system's reader
                found = true;
                break;
            }
        }
        if (!found) current->entries.push_back({key, value});
    }
}

QByteArray IniStorage::toBytes() const {
    QString out;
    for (const Section& s : m_sections) {
        out += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const Entry& e : s.entries)
            out += e.key + QLatin1Char('=') + encodeValue(e.value) + QStringLiteral("\r\n");
        out += QStringLiteral("\r\n");
    }
    return toCp1251(out);
}

bool IniStorage::save() const {
    return saveAs(m_fileName);
}

bool IniStorage::saveAs(const QString& fileName) const {
    if (fileName.isEmpty()) return false;
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = toBytes();
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

void IniStorage::splitPath(const QString& path, QString* section, QString* key) {
    const qsizetype bs = path.lastIndexOf(QLatin1Char('\\'));
    if (bs < 0) {
        *section = kDefaultSection;
        *key = sanitizeName(path);
    } else {
        *section = sanitizeName(path.left(bs));
        *key = sanitizeName(path.mid(bs + 1));
    }
}

const IniStorage::Entry* IniStorage::find(const QString& section, const QString& key) const {
    for (const Section& s : m_sections) {
        if (!sameName(s.name, section)) continue;
        for (const Entry& e : s.entries)
            if (sameName(e.key, key)) return &e;
    }
    return nullptr;
}

IniStorage::Section& IniStorage::sectionFor(const QString& name) {
    for (Section& s : m_sections)
        if (sameName(s.name, name)) return s;
    m_sections.push_back({name, {}});
    return m_sections.back();
}

bool IniStorage::contains(const QString& path) const {
    QString s, k;
    splitPath(path, &s, &k);
    return find(s, k) != nullptr;
}

QString IniStorage::readString(const QString& path, const QString& def) const {
    QString s, k;
    splitPath(path, &s, &k);
    const Entry* e = find(s, k);
    return e ? e->value : def;
}

void IniStorage::writeString(const QString& path, const QString& value) {
    QString s, k;
    splitPath(path, &s, &k);
    if (k.isEmpty()) return;
    Section& sec = sectionFor(s);
    for (Entry& e : sec.entries) {
        if (sameName(e.key, k)) {
            e.value = oneLine(value);
            return;
        }
    }
    sec.entries.push_back({k, oneLine(value)});
}

int IniStorage::readInteger(const QString& path, int def) const {
    bool ok = false;
    const int v = readString(path).trimmed().toInt(&ok);
    return ok ? v : def;
}

void IniStorage::writeInteger(const QString& path, int value) {
    writeString(path, QString::number(value));
}

bool IniStorage::parseBool(const QString& text, bool* ok) {
    const QString t = text.trimmed().toUpper();
    *ok = true;
    if (t == QLatin1String("TRUE") || t == QLatin1String("YES") || t == QLatin1String("Y"))
        return true;
    if (t == QLatin1String("FALSE") || t == QLatin1String("NO") || t == QLatin1String("N"))
        return false;
    const int v = t.toInt(ok);
    return *ok && v != 0;
}

bool IniStorage::readBool(const QString& path, bool def) const {
    if (!contains(path)) return def;
    bool ok = false;
    const bool v = parseBool(readString(path), &ok);
    return ok ? v : def;
}

void IniStorage::writeBool(const QString& path, bool value) {
    writeString(path, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

QStringList IniStorage::readStringList(const QString& path) const {
    QStringList out;
    const QString sec = sanitizeName(path);
    // Count comes from the file; a damaged one must not make us loop for ever.
    const int count = qBound(0, readInteger(sec + QStringLiteral("\\Count"), 0), 10000);
    for (int i = 0; i < count; ++i) {
        const QString item = sec + QStringLiteral("\\Item") + QString::number(i);
        if (contains(item)) out << readString(item);
    }
    return out;
}

void IniStorage::writeStringList(const QString& path, const QStringList& items) {
    const QString sec = sanitizeName(path);
    std::erase_if(m_sections,
                  [&](const Section& s) { return s.name.startsWith(sec, Qt::CaseInsensitive); });
    writeInteger(sec + QStringLiteral("\\Count"), int(items.size()));
    for (int i = 0; i < items.size(); ++i)
        writeString(sec + QStringLiteral("\\Item") + QString::number(i), items.at(i));
}

void IniStorage::removeKey(const QString& path) {
    QString s, k;
    splitPath(path, &s, &k);
    for (Section& sec : m_sections)
        if (sameName(sec.name, s))
            std::erase_if(sec.entries, [&](const Entry& e) { return sameName(e.key, k); });
}

void IniStorage::removeSection(const QString& section) {
    std::erase_if(m_sections, [&](const Section& s) { return sameName(s.name, section); });
}

QStringList IniStorage::sections() const {
    QStringList out;
    for (const Section& s : m_sections)
        out << s.name;
    return out;
}

QStringList IniStorage::keys(const QString& section) const {
    QStringList out;
    for (const Section& s : m_sections)
        if (sameName(s.name, section))
            for (const Entry& e : s.entries)
                out << e.key;
    return out;
}

} // namespace kamet
