#include "storage/inistorage.h"

#include "storage/cp1251.h"
#include "storage/safefile.h"

#include <QFile>

namespace kamet {

namespace {

char32_t foldChar(char16_t u) {
    if (u < 0x80) return (u >= u'A' && u <= u'Z') ? char32_t(u + 32) : char32_t(u);
    return QChar::toCaseFolded(char32_t(u));
}

} // namespace

bool IniNameKey::sameIniName(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && foldChar(a[i].unicode()) != foldChar(b[i].unicode())) return false;
    return true;
}

size_t qHash(const IniNameKey& k, size_t seed) noexcept {
    // FNV-1a over the folded characters with a final avalanche: names are short and come from
    // our own settings files, so a cheap hash with good spread serves better than a keyed one.
    uint64_t h = 0xcbf29ce484222325ull ^ seed ^ (k.section * 0x9E3779B97F4A7C15ull);
    for (const QChar c : k.name)
        h = (h ^ foldChar(c.unicode())) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return size_t(h);
}

namespace {

const QString kDefaultSection = QStringLiteral("Options");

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

bool hasControl(const QString& s) {
    for (const QChar c : s)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F) return true;
    return false;
}

QString decodeValue(QStringView raw) {
    QStringView v = raw.trimmed();
    if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"') v = v.mid(1, v.size() - 2);
    return v.toString();
}

} // namespace

bool IniStorage::load(const QString& fileName) {
    m_fileName = fileName;
    m_sections.clear();
    m_sectionIndex.clear();
    m_keyIndex.clear();
    m_existed = false;
    m_truncated = false;
    m_unreadable = false;
    m_loadError.clear();
    QFile f;
    const OpenResult r = openRegularFile(f, fileName, &m_loadError);
    if (r == OpenResult::Missing) {
        m_loadError.clear();
        return false;
    }
    if (r != OpenResult::Opened) {
        // Something is there that is no readable file (a FIFO, a device, no permission): it is
        // not ours to replace.
        m_existed = true;
        m_unreadable = true;
        return false;
    }
    // A settings file is small; anything huge is not ours and is not worth reading whole.
    fromBytes(f.read(MaxFileSize));
    m_truncated = !f.atEnd();
    if (m_truncated)
        m_loadError = QStringLiteral("файл больше %1 МБ и прочитан не целиком")
                          .arg(MaxFileSize / (1024 * 1024));
    m_existed = true;
    return true;
}

void IniStorage::fromBytes(const QByteArray& bytes) {
    m_sections.clear();
    m_sectionIndex.clear();
    m_keyIndex.clear();
    // Sizing the indexes up front spares the rehashing that otherwise dominates a large file.
    qsizetype lines = 1, brackets = 1;
    for (const char c : bytes) {
        lines += (c == '\n') | (c == '\r');
        brackets += c == '[';
    }
    m_keyIndex.reserve(lines);
    m_sectionIndex.reserve(std::min(lines, brackets));
    m_sections.reserve(size_t(m_sectionIndex.capacity()));
    const QString text = fromCp1251(bytes);
    const QStringView all(text);
    constexpr size_t kNone = size_t(-1);
    size_t current = kNone;
    const qsizetype n = all.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QStringView line = all.mid(pos, end - pos).trimmed();
        // CR LF, a lone CR and a lone LF each end one line.
        pos = end + 1;
        if (end < n && all[end] == u'\r' && pos < n && all[pos] == u'\n') ++pos;
        if (line.isEmpty() || line.front() == u';' || line.front() == u'#') continue;
        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            if (close < 0) {
                current = kNone; // broken header: skip its keys rather than misfile them
                continue;
            }
            current = sectionFor(line.mid(1, close - 1).trimmed().toString());
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || current == kNone) continue;
        const QStringView key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        // The first occurrence wins, as with the system's reader.
        addEntry(current, key.toString(), decodeValue(line.mid(eq + 1)));
    }
}

QByteArray IniStorage::toBytes() const {
    QString out;
    for (const Section& s : m_sections) {
        // Names or values with control characters come from a damaged or foreign file; writing
        // them back would only carry the damage on (NUL bytes, terminal escapes).
        if (hasControl(s.name)) continue;
        out += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const Entry& e : s.entries) {
            if (hasControl(e.key) || hasControl(e.value)) continue;
            out += e.key + QLatin1Char('=') + encodeValue(e.value) + QStringLiteral("\r\n");
        }
        out += QStringLiteral("\r\n");
    }
    return toCp1251(out);
}

bool IniStorage::save() const {
    if (m_truncated || m_unreadable) {
        m_lastError = m_loadError;
        return false;
    }
    return saveBytes(m_fileName);
}

bool IniStorage::saveAs(const QString& fileName) const {
    return saveBytes(fileName);
}

bool IniStorage::saveKeepingOld() const {
    if (m_unreadable) {
        m_lastError = m_loadError;
        return false;
    }
    return saveBytes(m_fileName, true);
}

bool IniStorage::saveBytes(const QString& fileName, bool keepBackup) const {
    m_lastError.clear();
    if (fileName.isEmpty()) {
        m_lastError = QStringLiteral("не задано имя файла");
        return false;
    }
    return writeFileAtomically(fileName, toBytes(), &m_lastError, keepBackup);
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

const IniStorage::Section* IniStorage::findSection(const QString& name) const {
    const auto it = m_sectionIndex.constFind(NameKey{0, name});
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[*it];
}

const IniStorage::Entry* IniStorage::find(const QString& section, const QString& key) const {
    const auto s = m_sectionIndex.constFind(NameKey{0, section});
    if (s == m_sectionIndex.constEnd()) return nullptr;
    const auto it = m_keyIndex.constFind(NameKey{*s, key});
    return it == m_keyIndex.constEnd() ? nullptr : &m_sections[*s].entries[*it];
}

IniStorage::Entry* IniStorage::findEntry(size_t section, const QString& key) {
    const auto it = m_keyIndex.constFind(NameKey{section, key});
    return it == m_keyIndex.constEnd() ? nullptr : &m_sections[section].entries[*it];
}

bool IniStorage::addEntry(size_t section, const QString& key, QString value) {
    std::vector<Entry>& entries = m_sections[section].entries;
    // One lookup: operator[] inserts when the key is new, which the size shows.
    const qsizetype before = m_keyIndex.size();
    size_t& slot = m_keyIndex[NameKey{section, key}];
    if (m_keyIndex.size() == before) return false;
    slot = entries.size();
    entries.push_back({key, std::move(value)});
    return true;
}

size_t IniStorage::sectionFor(const QString& name) {
    const qsizetype before = m_sectionIndex.size();
    size_t& slot = m_sectionIndex[NameKey{0, name}];
    if (m_sectionIndex.size() != before) {
        slot = m_sections.size();
        m_sections.push_back({name, {}});
    }
    return slot;
}

void IniStorage::rebuildIndexes() {
    m_sectionIndex.clear();
    m_keyIndex.clear();
    for (size_t i = 0; i < m_sections.size(); ++i) {
        m_sectionIndex.insert(NameKey{0, m_sections[i].name}, i);
        const std::vector<Entry>& entries = m_sections[i].entries;
        for (size_t k = 0; k < entries.size(); ++k)
            m_keyIndex.insert(NameKey{i, entries[k].key}, k);
    }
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
    const size_t sec = sectionFor(s);
    if (Entry* e = findEntry(sec, k)) {
        e->value = oneLine(value);
        return;
    }
    addEntry(sec, k, oneLine(value));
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
    rebuildIndexes();
    writeInteger(sec + QStringLiteral("\\Count"), int(items.size()));
    for (int i = 0; i < items.size(); ++i)
        writeString(sec + QStringLiteral("\\Item") + QString::number(i), items.at(i));
}

void IniStorage::removeKey(const QString& path) {
    QString s, k;
    splitPath(path, &s, &k);
    const auto it = m_sectionIndex.constFind(NameKey{0, s});
    if (it == m_sectionIndex.constEnd()) return;
    Section& sec = m_sections[*it];
    std::erase_if(sec.entries, [&](const Entry& e) { return IniNameKey::sameIniName(e.key, k); });
    rebuildIndexes();
}

void IniStorage::removeSection(const QString& section) {
    std::erase_if(m_sections,
                  [&](const Section& s) { return IniNameKey::sameIniName(s.name, section); });
    rebuildIndexes();
}

QStringList IniStorage::sections() const {
    QStringList out;
    for (const Section& s : m_sections)
        out << s.name;
    return out;
}

QStringList IniStorage::keys(const QString& section) const {
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            out << e.key;
    return out;
}

} // namespace kamet
