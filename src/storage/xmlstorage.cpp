#include "storage/xmlstorage.h"

#include "storage/cp1251.h"
#include "storage/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <algorithm>
#include <array>

namespace kamet {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The system's code page converter is costly to set up, and a scheme asks for hundreds of
// conversions (every key component is one); a table built once from it does the same work.
struct Cp1251Table {
    std::array<char16_t, 256> toUnicode{};
    QHash<char16_t, uchar> fromUnicode;
};

const Cp1251Table& cp1251Table() {
    static const Cp1251Table t = [] {
        Cp1251Table table;
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QString text = fromCp1251(all);
        for (int i = 0; i < 256; ++i) {
            const char16_t u = i < text.size() ? text.at(i).unicode() : char16_t(i);
            table.toUnicode[size_t(i)] = u;
            if (u != 0xFFFD && !table.fromUnicode.contains(u))
                table.fromUnicode.insert(u, uchar(i));
        }
        return table;
    }();
    return t;
}

// Characters the code page cannot hold become '?', as everywhere in the program.
QByteArray toBytes1251(QStringView s) {
    QByteArray out;
    out.reserve(s.size());
    const Cp1251Table* t = nullptr;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < 128) {
            out += char(u);
            continue;
        }
        if (!t) t = &cp1251Table();
        if (QChar::isHighSurrogate(u) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        const auto it = t->fromUnicode.constFind(u);
        out += it == t->fromUnicode.constEnd() ? '?' : char(*it);
    }
    return out;
}

QString fromBytes1251(const QByteArray& b) {
    QString out(b.size(), Qt::Uninitialized);
    const Cp1251Table* t = nullptr;
    for (qsizetype i = 0; i < b.size(); ++i) {
        const auto u = static_cast<unsigned char>(b[i]);
        if (u < 128) {
            out[i] = QChar(u);
            continue;
        }
        if (!t) t = &cp1251Table();
        out[i] = QChar(t->toUnicode[u]);
    }
    return out;
}

// Names compare without regard to ASCII letter case (bytes above 127 compare exactly).
bool sameName(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A byte of an element name that would break the markup is replaced, so that whatever a caller
// passes, the document stays readable. As a table: every key of every look-up goes through it.
constexpr std::array<char, 256> kNameBytes = [] {
    std::array<char, 256> t{};
    for (int u = 0; u < 256; ++u) {
        const char c = char(u);
        const bool bad = u < 0x21 || c == '<' || c == '>' || c == '&' || c == '/' || c == '"' ||
                         c == '\'' || c == '=' || c == '?' || c == '!';
        t[size_t(u)] = bad ? '_' : c;
    }
    return t;
}();

char nameByte(char c) {
    return kNameBytes[static_cast<unsigned char>(c)];
}

// A key component becomes an element name.
QByteArray elementName(const QString& component) {
    QByteArray n = toBytes1251(component);
    for (char& c : n)
        c = nameByte(c);
    return n;
}

// Appends the element name of one key component; the same bytes as elementName() without a
// string of its own.
template <class Buffer> void appendElementName(Buffer& out, QStringView component) {
    const Cp1251Table* t = nullptr;
    const qsizetype n = component.size();
    const char16_t* d = component.utf16();
    const qsizetype start = out.size();
    out.resize(start + n); // one byte per unit at most (a surrogate pair gives one)
    // Keys are nearly always plain ASCII: one branch-free pass, checked at its end.
    char16_t any = 0;
    char* o = out.data() + start;
    for (const char16_t* p = d; p != d + n; ++p, ++o) {
        any |= *p;
        *o = kNameBytes[*p & 0x7F];
    }
    if (any < 128) return;
    qsizetype w = start;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = d[i];
        if (u < 128) {
            out[w++] = kNameBytes[u];
            continue;
        }
        if (!t) t = &cp1251Table();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) ++i;
        const auto it = t->fromUnicode.constFind(u);
        out[w++] = it == t->fromUnicode.constEnd() ? '_' : nameByte(char(*it));
    }
    out.resize(w);
}

// A key's element names joined by backslashes (no name holds one), empty components left out.
// The program asks for the same few keys over and over (every value of every panel on every
// load and save), so the conversions of recent keys are kept.
QByteArray keyNames(const QString& key) {
    constexpr qsizetype Kept = 1024;
    thread_local QHash<QString, QByteArray> recent;
    const auto hit = recent.constFind(key);
    if (hit != recent.constEnd()) return *hit;
    QByteArray out;
    out.reserve(key.size());
    qsizetype from = 0;
    while (from < key.size()) {
        qsizetype to = key.indexOf(QLatin1Char('\\'), from);
        if (to < 0) to = key.size();
        if (to > from) {
            if (!out.isEmpty()) out.append('\\');
            appendElementName(out, QStringView(key).sliced(from, to - from));
        }
        from = to + 1;
    }
    if (recent.size() >= Kept) recent.clear();
    recent.insert(key, out);
    return out;
}

QByteArrayView trimmedSpace(QByteArrayView raw) {
    qsizetype b = 0, e = raw.size();
    while (b < e && isSpace(raw[b]))
        ++b;
    while (e > b && isSpace(raw[e - 1]))
        --e;
    return raw.sliced(b, e - b);
}

// The bytes of a view as a QByteArray that does not copy them (for QByteArray's number parsing).
QByteArray rawBytes(QByteArrayView v) {
    return QByteArray::fromRawData(v.data(), v.size());
}

bool allSpace(QByteArrayView raw) {
    return std::all_of(raw.begin(), raw.end(), isSpace);
}

void appendCodePoint(QByteArray& out, char32_t cp) {
    out += toBytes1251(QString::fromUcs4(&cp, 1));
}

// Raw element text (literal whitespace at both ends already cut off) into code page 1251 bytes:
// entity names in any letter case and numeric references. In a document of code page bytes a
// reference below 256 is that byte (this is how the writer stores Cyrillic letters); in a UTF-8
// document references are Unicode, as XML has them.
QByteArray decodeText(QByteArrayView raw, bool utf8) {
    // Most values are plain text: one copy, no pass over references.
    if (!raw.contains('&') &&
        (!utf8 || std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 128; })))
        return raw.toByteArray();
    QByteArray out;
    out.reserve(raw.size());
    QByteArray literal; // pending run of literal bytes (UTF-8 documents convert them in one go)
    auto flush = [&] {
        if (literal.isEmpty()) return;
        out += utf8 ? toBytes1251(QString::fromUtf8(literal)) : literal;
        literal.clear();
    };
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = raw[i];
        if (c != '&') {
            literal += c;
            continue;
        }
        // References are short; looking only a few bytes ahead keeps long runs of bare
        // ampersands linear.
        qsizetype semi = -1;
        for (qsizetype k = i + 1; k < n && k <= i + 12; ++k)
            if (raw[k] == ';') {
                semi = k;
                break;
            }
        if (semi < 0) {
            literal += c;
            continue;
        }
        const QByteArrayView ent = raw.sliced(i + 1, semi - i - 1);
        char named = 0;
        if (sameName(ent, "amp"))
            named = '&';
        else if (sameName(ent, "lt"))
            named = '<';
        else if (sameName(ent, "gt"))
            named = '>';
        else if (sameName(ent, "quot"))
            named = '"';
        else if (sameName(ent, "apos"))
            named = '\'';
        if (named) {
            literal += named;
            i = semi;
            continue;
        }
        if (ent.size() >= 2 && ent[0] == '#') {
            bool ok = false;
            uint v = 0;
            if (ent[1] == 'x' || ent[1] == 'X')
                v = ent.size() > 2 ? rawBytes(ent.sliced(2)).toUInt(&ok, 16) : 0;
            else
                v = rawBytes(ent.sliced(1)).toUInt(&ok, 10);
            // Zero is no XML character, but the writer stores a zero byte of a value that way.
            if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                flush();
                if (v < 256 && !utf8)
                    out += char(v);
                else
                    appendCodePoint(out, char32_t(v));
                i = semi;
                continue;
            }
        }
        literal += c; // not a reference after all: keep the ampersand as text
    }
    flush();
    return out;
}

// Text into its written form. Control bytes and blanks at either end are written as references
// too, so that a value keeps its exact bytes through a write and read.
void appendEscaped(QByteArray& out, const QByteArray& text) {
    static const char hex[] = "0123456789abcdef";
    qsizetype firstKeep = 0, lastKeep = text.size();
    while (firstKeep < lastKeep && isSpace(text[firstKeep]))
        ++firstKeep;
    while (lastKeep > firstKeep && isSpace(text[lastKeep - 1]))
        --lastKeep;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        default:
            break;
        }
        const bool edgeBlank = (i < firstKeep || i >= lastKeep);
        if (u >= 128 || u < 0x20 || edgeBlank) {
            out += "&#x";
            out += hex[u >> 4];
            out += hex[u & 15];
            out += ';';
        } else {
            out += c;
        }
    }
}

// The tolerant reader. It walks the bytes once, keeps a stack of open elements bounded by
// kMaxDepth, and records the first defect it meets while going on with what it can use.
class Reader {
  public:
    Reader(const QByteArray& bytes, bool utf8) : m_s(bytes), m_utf8(utf8) {}

    struct Result {
        bool haveRoot = false;
        QString error;
    };

    template <class NodeT> Result run(NodeT& root) {
        Result r;
        std::vector<NodeT*> stack;
        std::vector<QByteArray> raw; // text of each open element, as read
        int skipped = 0;             // open elements beyond the depth limit
        int elements = 0;
        bool rootClosed = false;
        const qsizetype n = m_s.size();
        qsizetype i = 0;
        auto fail = [&](qsizetype at, const QString& what) {
            if (r.error.isEmpty())
                r.error = QStringLiteral("строка %1: %2").arg(lineAt(at)).arg(what);
        };
        stack.reserve(16);
        raw.reserve(16);
        auto closeTop = [&] {
            NodeT* node = stack.back();
            node->text = decodeText(trimmedSpace(raw.back()), m_utf8);
            stack.pop_back();
            raw.pop_back();
            if (stack.empty()) rootClosed = true;
        };
        while (i < n) {
            const char c = m_s[i];
            if (c != '<') {
                const qsizetype lt = m_s.indexOf('<', i);
                const qsizetype stop = lt < 0 ? n : lt;
                if (!stack.empty() && skipped == 0) {
                    const QByteArrayView chunk(m_s.constData() + i, stop - i);
                    QByteArray& text = raw.back();
                    // Blanks before any text are cut off at the close anyway; skipping them
                    // spares a copy for every element that only holds other elements. The first
                    // piece of text is referred to, not copied, until more is added to it.
                    if (!text.isEmpty())
                        text.append(chunk);
                    else if (!allSpace(chunk))
                        text = rawBytes(chunk);
                } else if (stack.empty()) {
                    for (qsizetype k = i; k < stop; ++k)
                        if (!isSpace(m_s[k])) {
                            fail(k, QStringLiteral("текст вне корневого элемента"));
                            break;
                        }
                }
                i = stop;
                continue;
            }
            // Markup. Declarations, comments and CDATA all start "<?" or "<!"; a tag does not.
            const char next = i + 1 < n ? m_s[i + 1] : char(0);
            if (next == '?' || next == '!') {
                if (matchAt(i, "<?")) {
                    const qsizetype e = m_s.indexOf("?>", i + 2);
                    if (e < 0) {
                        fail(i, QStringLiteral("файл оборван"));
                        break;
                    }
                    i = e + 2;
                    continue;
                }
                if (matchAt(i, "<!--")) {
                    const qsizetype e = m_s.indexOf("-->", i + 4);
                    if (e < 0) {
                        fail(i, QStringLiteral("файл оборван внутри комментария"));
                        break;
                    }
                    i = e + 3;
                    continue;
                }
                if (matchAt(i, "<![CDATA[")) {
                    const qsizetype e = m_s.indexOf("]]>", i + 9);
                    if (e < 0) {
                        fail(i, QStringLiteral("файл оборван"));
                        break;
                    }
                    if (!stack.empty() && skipped == 0) {
                        // CDATA is literal: escape its ampersands so the entity pass leaves it
                        // alone.
                        QByteArray part = m_s.mid(i + 9, e - i - 9);
                        part.replace("&", "&amp;");
                        raw.back() += part;
                    }
                    i = e + 3;
                    continue;
                }
                if (matchAt(i, "<!")) { // DOCTYPE and the like, possibly with an internal subset
                    int depth = 0;
                    qsizetype k = i + 2;
                    for (; k < n; ++k) {
                        if (m_s[k] == '[')
                            ++depth;
                        else if (m_s[k] == ']')
                            --depth;
                        else if (m_s[k] == '>' && depth <= 0)
                            break;
                    }
                    if (k >= n) {
                        fail(i, QStringLiteral("файл оборван"));
                        break;
                    }
                    i = k + 1;
                    continue;
                }
            }
            const bool closing = i + 1 < n && m_s[i + 1] == '/';
            qsizetype k = i + (closing ? 2 : 1);
            const qsizetype nameStart = k;
            while (k < n && !isSpace(m_s[k]) && m_s[k] != '/' && m_s[k] != '>' && m_s[k] != '<')
                ++k;
            const QByteArrayView name(m_s.constData() + nameStart, k - nameStart);
            if (name.isEmpty()) {
                fail(i, QStringLiteral("знак \"<\" без имени элемента"));
                if (!stack.empty() && skipped == 0) raw.back().append("&lt;");
                i = i + (closing ? 2 : 1);
                continue;
            }
            // Rest of the tag up to '>' outside quotes.
            const qsizetype attrStart = k;
            char quote = 0;
            for (; k < n; ++k) {
                const char d = m_s[k];
                if (quote) {
                    if (d == quote) quote = 0;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '>' || d == '<') {
                    break;
                }
            }
            if (k >= n) {
                fail(i, QStringLiteral("файл оборван внутри тега"));
                break;
            }
            if (m_s[k] == '<') fail(k, QStringLiteral("тег не закрыт знаком \">\""));
            QByteArrayView attrs =
                trimmedSpace(QByteArrayView(m_s.constData() + attrStart, k - attrStart));
            i = m_s[k] == '>' ? k + 1 : k;
            if (closing) {
                if (skipped > 0) {
                    --skipped;
                    continue;
                }
                auto it = std::find_if(stack.rbegin(), stack.rend(),
                                       [&](NodeT* s) { return sameName(s->name, name); });
                if (it == stack.rend()) {
                    fail(attrStart, QStringLiteral("лишний закрывающий тег </%1>")
                                        .arg(QLatin1StringView(name)));
                    continue;
                }
                if (it != stack.rbegin())
                    fail(attrStart, QStringLiteral("незакрытый элемент <%1>")
                                        .arg(QString::fromLatin1(stack.back()->name)));
                const auto depth = stack.rend() - it; // stack size after the close + 1
                while (qsizetype(stack.size()) >= depth)
                    closeTop();
                continue;
            }
            const bool selfClosing = attrs.endsWith('/');
            // Stray slashes at the end would make the written tag close itself.
            while (attrs.endsWith('/'))
                attrs = trimmedSpace(attrs.chopped(1));
            if (stack.empty() && (rootClosed || r.haveRoot)) {
                fail(nameStart, QStringLiteral("второй корневой элемент"));
                break;
            }
            if (skipped > 0 || int(stack.size()) >= XmlAppStorage::kMaxDepth) {
                if (skipped == 0) fail(nameStart, QStringLiteral("слишком глубокая вложенность"));
                if (!selfClosing) ++skipped;
                continue;
            }
            if (++elements > XmlAppStorage::kMaxElements) {
                fail(nameStart, QStringLiteral("слишком много элементов"));
                break;
            }
            NodeT* node;
            if (stack.empty()) {
                node = &root;
                r.haveRoot = true;
            } else {
                stack.back()->children.emplace_back();
                node = &stack.back()->children.back();
            }
            node->name = elements > 16 ? intern(name) : name.toByteArray();
            node->attrs = attrs.toByteArray();
            if (selfClosing) {
                if (stack.empty()) rootClosed = true;
                continue;
            }
            stack.push_back(node);
            raw.emplace_back();
        }
        if (!stack.empty()) {
            fail(n, QStringLiteral("файл оборван: элемент <%1> не закрыт")
                        .arg(QString::fromLatin1(stack.back()->name)));
            while (!stack.empty())
                closeTop();
        }
        if (!r.haveRoot && r.error.isEmpty())
            r.error = QStringLiteral("в файле нет ни одного элемента XML");
        return r;
    }

  private:
    bool matchAt(qsizetype i, const char* s) const {
        const qsizetype len = qsizetype(qstrlen(s));
        return i + len <= m_s.size() && std::equal(s, s + len, m_s.constData() + i);
    }
    int lineAt(qsizetype pos) const {
        const char* d = m_s.constData();
        return int(std::count(d, d + std::min(pos, m_s.size()), '\n')) + 1;
    }

    // A scheme repeats the same few element names for every panel; their nodes share one copy
    // of each name instead of holding a copy apiece (not worth a table for a small document).
    QByteArray intern(QByteArrayView name) {
        const auto it = m_names.constFind(QByteArray::fromRawData(name.data(), name.size()));
        if (it != m_names.constEnd()) return *it;
        const QByteArray own = name.toByteArray();
        // A hostile file of nothing but distinct names would only fill the table.
        if (m_names.size() < 256) m_names.insert(own, own);
        return own;
    }

    const QByteArray& m_s;
    bool m_utf8;
    QHash<QByteArray, QByteArray> m_names;
};

} // namespace

XmlAppStorage::XmlAppStorage(QString rootName)
    : m_rootName(std::move(rootName)), m_rootBytes(elementName(m_rootName)) {
    clear();
}

void XmlAppStorage::clear() {
    changed();
    m_loadFailed = false;
    m_modified = false;
    m_doc = Node();
    m_doc.name = m_rootBytes;
    m_foreign = false;
    m_error.clear();
}

bool XmlAppStorage::loadFile(const QString& path) {
    clear();
    m_fileName = path;
    const QString native = QDir::toNativeSeparators(path);
    QByteArray bytes;
    bool tooLarge = false;
    QString why;
    const OpenResult r = readRegularFile(path, kMaxFileSize, &bytes, &tooLarge, &why);
    if (r == OpenResult::Missing) return true;
    m_loadFailed = true;
    if (r != OpenResult::Opened) {
        m_error = tooLarge ? QStringLiteral("Файл %1 слишком велик").arg(native)
                           : QStringLiteral("Не удалось открыть файл %1: %2").arg(native, why);
        return false;
    }
    m_loadFailed = !loadBytes(bytes);
    return !m_loadFailed;
}

bool XmlAppStorage::loadBytes(const QByteArray& input) {
    changed();
    clear();
    if (input.size() > kMaxFileSize) {
        m_error = QStringLiteral("документ слишком велик");
        return false;
    }
    QByteArray bytes = input;
    bool utf8 = false;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
        utf8 = true;
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                        : QStringConverter::Utf16BE);
        bytes = QString(dec(bytes.mid(2))).toUtf8();
        utf8 = true;
    } else if (bytes.startsWith("<?")) {
        const qsizetype end = bytes.indexOf("?>");
        const QByteArray decl = bytes.left(end < 0 ? 0 : end).toLower();
        const qsizetype enc = decl.indexOf("encoding");
        if (enc >= 0) {
            const QByteArray rest = decl.mid(enc + 8);
            utf8 = rest.contains("utf-8") || rest.contains("utf8");
        }
    }
    if (trimmedSpace(bytes).isEmpty()) {
        m_error = QStringLiteral("файл пуст");
        return false;
    }
    Node root;
    Reader reader(bytes, utf8);
    const Reader::Result r = reader.run(root);
    if (r.haveRoot) {
        m_doc = std::move(root);
        m_foreign = !sameName(m_doc.name, m_rootBytes);
    }
    m_error = r.error;
    return m_error.isEmpty();
}

QByteArray XmlAppStorage::toBytes() const {
    QByteArray out("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n");
    writeNode(out, m_doc, 0);
    return out;
}

void XmlAppStorage::writeNode(QByteArray& out, const Node& n, int depth) {
    out.append(2 * depth, ' ');
    out += '<';
    out += n.name;
    if (!n.attrs.isEmpty()) {
        out += ' ';
        out += n.attrs;
    }
    if (n.children.empty()) {
        if (n.text.isEmpty()) {
            out += "/>\r\n";
            return;
        }
        out += '>';
        appendEscaped(out, n.text);
    } else {
        out += '>';
        appendEscaped(out, n.text);
        out += "\r\n";
        for (const Node& c : n.children)
            writeNode(out, c, depth + 1);
        out.append(2 * depth, ' ');
    }
    out += "</";
    out += n.name;
    out += ">\r\n";
}

bool XmlAppStorage::saveFile(const QString& path, QString* error) const {
    auto failWith = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    const QString native = QDir::toNativeSeparators(path);
    const QFileInfo fi(path);
    QDir dir = fi.absoluteDir();
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return failWith(QStringLiteral("Не удалось создать папку %1")
                            .arg(QDir::toNativeSeparators(dir.absolutePath())));
    // Replacing the very file that could not be read whole keeps the old one as .bak first.
    const bool keepOld =
        m_loadFailed && fi.absoluteFilePath() == QFileInfo(m_fileName).absoluteFilePath();
    QString why;
    if (!writeFileAtomically(path, toBytes(), &why, keepOld))
        return failWith(QStringLiteral("Не удалось записать файл %1: %2").arg(native, why));
    if (keepOld) m_loadFailed = false;
    m_modified = false;
    if (error) error->clear();
    return true;
}

bool XmlAppStorage::save(QString* error) const {
    if (m_fileName.isEmpty()) {
        if (error) *error = QStringLiteral("Не задано имя файла");
        return false;
    }
    return saveFile(m_fileName, error);
}

XmlAppStorage::KeyPath::KeyPath(const QString& key, QByteArrayView root) : m_bytes(keyNames(key)) {
    const QByteArrayView all(m_bytes);
    qsizetype from = 0;
    while (from < all.size()) {
        qsizetype to = all.indexOf('\\', from);
        if (to < 0) to = all.size();
        m_ends.append(to);
        from = to + 1;
    }
    if (!m_ends.isEmpty() && sameName(at(0), root)) m_first = 1;
}

QByteArrayView XmlAppStorage::KeyPath::at(qsizetype i) const {
    const qsizetype k = m_first + i;
    const qsizetype begin = k == 0 ? 0 : m_ends[k - 1] + 1;
    return QByteArrayView(m_bytes.constData() + begin, m_ends[k] - begin);
}

const XmlAppStorage::Node* XmlAppStorage::logicalRoot() const {
    if (!m_foreign) return &m_doc;
    for (const Node& c : m_doc.children)
        if (sameName(c.name, m_rootBytes)) return &c;
    return nullptr;
}

XmlAppStorage::Node* XmlAppStorage::logicalRootForWrite() {
    changed();
    if (!m_foreign) return &m_doc;
    for (Node& c : m_doc.children)
        if (sameName(c.name, m_rootBytes)) return &c;
    m_doc.children.emplace_back();
    m_doc.children.back().name = m_rootBytes;
    return &m_doc.children.back();
}

const XmlAppStorage::Node* XmlAppStorage::child(const Node* node, QByteArrayView name) const {
    // A few children are quicker to walk than to index.
    constexpr size_t IndexFrom = 16;
    if (node->children.size() < IndexFrom) {
        for (const Node& ch : node->children)
            if (sameName(ch.name, name)) return &ch;
        return nullptr;
    }
    auto& map = m_childIndex.map;
    auto it = map.find(node);
    if (it == map.end()) {
        QHash<QByteArray, int> index;
        index.reserve(qsizetype(node->children.size()));
        for (int i = int(node->children.size()); i-- > 0;)
            index.insert(node->children[size_t(i)].name.toLower(), i); // the first one stays
        it = map.insert(node, std::move(index));
    }
    // Names compare in ASCII letter case only, as toLower() folds them.
    QVarLengthArray<char, 64> lower(name.size());
    std::transform(name.begin(), name.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    const auto hit = it->constFind(QByteArray::fromRawData(lower.constData(), lower.size()));
    return hit == it->constEnd() ? nullptr : &node->children[size_t(*hit)];
}

const XmlAppStorage::Node* XmlAppStorage::find(const QString& key) const {
    const Node* node = logicalRoot();
    const KeyPath path(key, m_rootBytes);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (!node) return nullptr;
        node = child(node, path.at(i));
    }
    return node;
}

XmlAppStorage::Node* XmlAppStorage::findOrCreate(const QString& key) {
    changed();
    const KeyPath path(key, m_rootBytes);
    // Keep the document within what the reader accepts again.
    if (path.size() + (m_foreign ? 2 : 1) > kMaxDepth) return nullptr;
    Node* node = logicalRootForWrite();
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QByteArrayView c = path.at(i);
        Node* next = nullptr;
        for (Node& ch : node->children)
            if (sameName(ch.name, c)) {
                next = &ch;
                break;
            }
        if (!next) {
            node->children.emplace_back();
            next = &node->children.back();
            next->name = c.toByteArray();
        }
        node = next;
    }
    return node;
}

bool XmlAppStorage::exists(const QString& key) const {
    return find(key) != nullptr;
}

int XmlAppStorage::parseInteger(const QByteArray& text) {
    bool ok = false;
    const int v = rawBytes(trimmedSpace(text)).toInt(&ok, 10);
    return ok ? v : -1;
}

bool XmlAppStorage::parseBoolean(const QByteArray& text) {
    const QByteArrayView t = trimmedSpace(text);
    if (sameName(t, "TRUE") || sameName(t, "YES") || sameName(t, "Y")) return true;
    if (sameName(t, "FALSE") || sameName(t, "NO") || sameName(t, "N")) return false;
    return parseInteger(rawBytes(t)) != 0;
}

int XmlAppStorage::readInteger(const QString& key, int def) const {
    const Node* n = find(key);
    return n ? parseInteger(n->text) : def;
}

bool XmlAppStorage::readBoolean(const QString& key, bool def) const {
    const Node* n = find(key);
    return n ? parseBoolean(n->text) : def;
}

QString XmlAppStorage::readString(const QString& key, const QString& def) const {
    const Node* n = find(key);
    return n ? fromBytes1251(n->text) : def;
}

void XmlAppStorage::writeInteger(const QString& key, int value) {
    m_modified = true;
    if (Node* n = findOrCreate(key)) n->text = QByteArray::number(value);
}

void XmlAppStorage::writeBoolean(const QString& key, bool value) {
    m_modified = true;
    if (Node* n = findOrCreate(key)) n->text = value ? "TRUE" : "FALSE";
}

void XmlAppStorage::writeString(const QString& key, const QString& value) {
    m_modified = true;
    if (Node* n = findOrCreate(key)) n->text = toBytes1251(value);
}

XmlAppStorage::Node* XmlAppStorage::findParentForWrite(const KeyPath& path) {
    changed();
    // Walk to the parent through existing elements only.
    Node* node = nullptr;
    if (!m_foreign) {
        node = &m_doc;
    } else {
        for (Node& c : m_doc.children)
            if (sameName(c.name, m_rootBytes)) {
                node = &c;
                break;
            }
    }
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        if (!node) return nullptr;
        const QByteArrayView c = path.at(i);
        Node* next = nullptr;
        for (Node& ch : node->children)
            if (sameName(ch.name, c)) {
                next = &ch;
                break;
            }
        node = next;
    }
    return node;
}

void XmlAppStorage::deleteSubtree(const QString& key) {
    changed();
    m_modified = true;
    const KeyPath path(key, m_rootBytes);
    if (path.size() == 0) {
        if (m_foreign) {
            std::erase_if(m_doc.children,
                          [&](const Node& c) { return sameName(c.name, m_rootBytes); });
        } else {
            m_doc.children.clear();
            m_doc.text.clear();
        }
        return;
    }
    const QByteArrayView last = path.at(path.size() - 1);
    if (Node* parent = findParentForWrite(path))
        std::erase_if(parent->children, [&](const Node& c) { return sameName(c.name, last); });
}

void XmlAppStorage::clearSubtree(const QString& key) {
    changed();
    m_modified = true;
    const KeyPath path(key, m_rootBytes);
    if (path.size() == 0) {
        Node* root = logicalRootForWrite();
        root->children.clear();
        root->text.clear();
        return;
    }
    const QByteArrayView last = path.at(path.size() - 1);
    Node* parent = findParentForWrite(path);
    if (!parent) {
        findOrCreate(key);
        return;
    }
    auto& ch = parent->children;
    const auto first =
        std::find_if(ch.begin(), ch.end(), [&](const Node& c) { return sameName(c.name, last); });
    if (first == ch.end()) {
        findOrCreate(key);
        return;
    }
    first->children.clear();
    first->text.clear();
    // One pass: erasing the same-named siblings one by one costs their number squared.
    ch.erase(
        std::remove_if(first + 1, ch.end(), [&](const Node& c) { return sameName(c.name, last); }),
        ch.end());
}

QStringList XmlAppStorage::childNames(const QString& key) const {
    QStringList out;
    if (const Node* n = find(key))
        for (const Node& c : n->children)
            out << fromBytes1251(c.name);
    return out;
}

} // namespace kamet
