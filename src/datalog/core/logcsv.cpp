#include "datalog/core/logcsv.h"

#include "storage/cp1251.h"
#include "storage/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace kamet {

namespace {

char cp1251Char(QChar c, char fallback) {
    const QByteArray b = toCp1251(QString(c));
    return b.size() == 1 ? b.at(0) : fallback;
}

// Text as written: quoted when it holds the separator, a quote or a line break.
void appendText(QByteArray& out, const QByteArray& t) {
    bool quote = false;
    for (char ch : t) {
        if (ch == ';' || ch == '"' || ch == '\r' || ch == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.append(t);
        return;
    }
    out.append('"');
    for (char ch : t) {
        if (ch == '"')
            out.append("\"\"", 2);
        else if (ch == '\r')
            out.append("\\r", 2);
        else if (ch == '\n')
            out.append("\\n", 2);
        else
            out.append(ch);
    }
    out.append('"');
}

struct Mapper {
    bool identity = true;
    char map[256];
    explicit Mapper(const LogSeparators& sep, bool headerLine) {
        for (int i = 0; i < 256; ++i)
            map[i] = char(i);
        if (sep.standard()) return;
        identity = false;
        const char col = cp1251Char(sep.col, ';');
        const char dec = cp1251Char(sep.dec, ',');
        // First "," becomes the decimal separator, then ";" the column separator: the same as
        // two replacements over the whole line, one after the other.
        if (!headerLine) map[uchar(',')] = dec;
        for (int i = 0; i < 256; ++i)
            if (map[i] == ';') map[i] = col;
    }
    void apply(QByteArray& out, qsizetype from) const {
        if (identity) return;
        char* p = out.data();
        for (qsizetype i = from; i < out.size(); ++i)
            p[i] = map[uchar(p[i])];
    }
};

} // namespace

LogSeparators LogSeparators::fromSettings(const QString& colSetting, const QString& decSetting) {
    LogSeparators s;
    if (!colSetting.isEmpty()) s.col = colSetting.at(0);
    if (!decSetting.isEmpty()) s.dec = decSetting.at(0);
    return s;
}

void AppendLogCsv(const LogTable& table, const LogSeparators& sep, QByteArray& out, bool header,
                  int firstRow, int endRow) {
    const auto& cols = table.columns();
    const int ncol = int(cols.size());
    if (header) {
        const Mapper hm(sep, true);
        const qsizetype start = out.size();
        for (int c = 0; c < ncol; ++c) {
            if (c) out.append(';');
            out.append(toCp1251(cols[size_t(c)].name));
        }
        hm.apply(out, start);
        out.append("\r\n", 2);
    }
    if (endRow > table.rowCount()) endRow = table.rowCount();
    if (firstRow < 0) firstRow = 0;
    if (firstRow >= endRow) return;

    // Each distinct text is encoded once per save.
    std::vector<QByteArray> texts(size_t(table.textCount()));
    std::vector<bool> textDone(texts.size(), false);

    const Mapper dm(sep, false);
    char buf[48];
    for (int r = firstRow; r < endRow; ++r) {
        const uint64_t* row = table.row(r);
        const qsizetype start = out.size();
        for (int c = 0; c < ncol; ++c) {
            if (c) out.append(';');
            const uint64_t v = row[c];
            if (v == LogTable::Null) continue;
            switch (cols[size_t(c)].type) {
            case LogColumnType::Timer:
                FormatLogTimer(uint32_t(v), buf);
                out.append(buf, 12);
                break;
            case LogColumnType::Integer:
                out.append(buf, FormatLogInt(LogTable::toInt(v), buf));
                break;
            case LogColumnType::Real:
                out.append(buf, FormatLogReal(LogTable::toReal(v), buf));
                break;
            case LogColumnType::Boolean:
                out.append(v ? '1' : '0');
                break;
            case LogColumnType::Text: {
                const size_t i = size_t(v);
                if (i >= texts.size()) break;
                if (!textDone[i]) {
                    texts[i] = toCp1251(table.text(v));
                    textDone[i] = true;
                }
                appendText(out, texts[i]);
                break;
            }
            }
        }
        dm.apply(out, start);
        out.append("\r\n", 2);
    }
}

QByteArray LogCsvBytes(const LogTable& table, const LogSeparators& sep) {
    QByteArray out;
    AppendLogCsv(table, sep, out, true, 0, table.rowCount());
    return out;
}

bool WriteLogCsv(const LogTable& table, const QString& path, const LogSeparators& sep,
                 QString* error, const LogSaveProgress& progress) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Every write is checked and the old file is replaced only once the new one is whole on
    // disk: a full disk leaves the previous log as it was.
    AtomicFileWriter file(path);
    if (!file.open())
        return fail(QStringLiteral("Не удалось создать файл %1: %2").arg(path, file.errorString()));
    constexpr int kChunkRows = 4096;
    QByteArray buf;
    buf.reserve(1 << 20);
    AppendLogCsv(table, sep, buf, true, 0, 0);
    const int rows = table.rowCount();
    for (int r = 0; r < rows || !buf.isEmpty();) {
        const int end = std::min(rows, r + kChunkRows);
        AppendLogCsv(table, sep, buf, false, r, end);
        r = end;
        if (!file.write(buf))
            return fail(
                QStringLiteral("Ошибка записи в файл %1: %2").arg(path, file.errorString()));
        buf.clear();
        if (progress && !progress(r)) {
            file.cancel();
            return fail(QStringLiteral("Запись протокола прервана"));
        }
    }
    if (!file.commit())
        return fail(QStringLiteral("Ошибка записи в файл %1: %2").arg(path, file.errorString()));
    return true;
}

QString LogSaveAsName(const QString& chosen) {
    if (chosen.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) return chosen;
    return chosen + QStringLiteral(".csv");
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

struct Field {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool quoted = false;
    QByteArray unquoted; // the text of a quoted field, quotes and escapes undone
};

// Splits lines into fields. Over a file read in pieces (not final) a line that runs into the end
// of the piece is left for the next one: More, nothing consumed.
class LineReader {
  public:
    enum Result { Line, Bad, More };
    LineReader(const char* data, qsizetype size, bool final, char sep = ';')
        : m_p(data), m_end(data + size), m_final(final), m_sep(sep) {}
    bool atEnd() const { return m_p >= m_end; }
    const char* pos() const { return m_p; }

    // Splits the next line into fields. Bad with why set for a malformed line.
    Result next(std::vector<Field>& fields, QString& why) {
        const char* const start = m_p;
        const auto more = [&] {
            m_p = start;
            return More;
        };
        fields.clear();
        for (;;) {
            Field f;
            if (m_p < m_end && *m_p == '"') {
                f.quoted = true;
                ++m_p;
                bool closed = false;
                while (m_p < m_end) {
                    const char ch = *m_p++;
                    if (ch == '"') {
                        if (m_p < m_end && *m_p == '"') {
                            f.unquoted.append('"');
                            ++m_p;
                        } else {
                            closed = true;
                            break;
                        }
                    } else if (ch == '\\' && m_p < m_end && (*m_p == 'r' || *m_p == 'n')) {
                        f.unquoted.append(*m_p == 'r' ? '\r' : '\n');
                        ++m_p;
                    } else {
                        f.unquoted.append(ch);
                    }
                }
                // The piece may have ended inside the quotes or right after a quote or escape.
                if (!m_final && m_p >= m_end) return more();
                if (!closed) {
                    why = QStringLiteral("незакрытые кавычки");
                    return Bad;
                }
                if (m_p < m_end && *m_p != m_sep && *m_p != '\r' && *m_p != '\n') {
                    why = QStringLiteral("текст после закрывающей кавычки");
                    return Bad;
                }
            } else {
                f.begin = m_p;
                while (m_p < m_end && *m_p != m_sep && *m_p != '\r' && *m_p != '\n') {
                    if (*m_p == '"') {
                        why = QStringLiteral("кавычка внутри значения");
                        return Bad;
                    }
                    ++m_p;
                }
                f.end = m_p;
            }
            if (m_p >= m_end) {
                if (!m_final) return more();
                fields.push_back(std::move(f));
                return Line;
            }
            fields.push_back(std::move(f));
            const char ch = *m_p++;
            if (ch == m_sep) continue;
            if (ch == '\r') {
                if (m_p >= m_end && !m_final) return more(); // its LF may be in the next piece
                if (m_p < m_end && *m_p == '\n') ++m_p;
            }
            return Line;
        }
    }

  private:
    const char* m_p;
    const char* m_end;
    bool m_final;
    char m_sep;
};

QByteArray fieldBytes(const Field& f) {
    return f.quoted ? f.unquoted : QByteArray(f.begin, f.end - f.begin);
}

bool parseInt(const QByteArray& b, int64_t& v) {
    const char* p = b.constData();
    const char* e = p + b.size();
    if (p < e && *p == '+') ++p;
    const auto r = std::from_chars(p, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool parseReal(QByteArray b, double& v) {
    // Either decimal separator: a log saved with "." or edited in a spreadsheet still opens.
    for (char& ch : b)
        if (ch == ',') ch = '.';
    const char* p = b.constData();
    const char* e = p + b.size();
    if (p < e && *p == '+') ++p;
    const auto r = std::from_chars(p, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

bool parseBool(const QByteArray& b, bool& v) {
    const QByteArray l = b.toLower();
    if (l == "1" || l == "-1" || l == "true") {
        v = true;
        return true;
    }
    if (l == "0" || l == "false") {
        v = false;
        return true;
    }
    return false;
}

} // namespace

namespace {

// The log parser, fed the file in pieces: the rows go straight into the table, so reading a log
// takes the table's memory and one piece, not the whole file again.
class LogCsvParser {
  public:
    explicit LogCsvParser(LogTable& table, const LogReadOptions& options = {})
        : m_table(table), m_options(options) {
        m_table.close();
    }

    // A line longer than this (in a file read in pieces) is not a log's line.
    static constexpr qsizetype MaxLine = 4 * 1024 * 1024;

    // Feeds the next piece; final with the last one. False when the file is refused (error).
    bool feed(const char* data, qsizetype size, bool final) {
        if (size > 0 && std::memchr(data, 0, size_t(size)))
            return refuse(QStringLiteral("Файл не текстовый"));
        m_bytes += size;
        if (!m_pending.isEmpty()) {
            m_pending.append(data, size);
            const QByteArray work = std::move(m_pending);
            m_pending.clear();
            return parse(work.constData(), work.size(), final);
        }
        return parse(data, size, final);
    }

    bool finish() {
        if (m_failed) return false;
        if (m_bytes == 0) return refuse(QStringLiteral("Файл пуст"));
        if (!m_headerDone) return refuse(QStringLiteral("Заголовок: пустой"));
        return true;
    }

    bool refuse(const QString& why) {
        m_table.close();
        if (!m_failed) error = why;
        m_failed = true;
        return false;
    }

    QString error;
    QStringList skipped; // header names passed over (skipUnknown)

  private:
    bool parse(const char* data, qsizetype size, bool final) {
        if (m_failed) return false;
        LineReader reader(data, size, final, m_options.colSep);
        QString why;
        while (!reader.atEnd()) {
            const LineReader::Result r = reader.next(m_fields, why);
            if (r == LineReader::More) {
                const qsizetype rest = size - (reader.pos() - data);
                if (rest > MaxLine)
                    return refuse(QStringLiteral("Строка %1: слишком длинная").arg(m_line + 1));
                m_pending = QByteArray(reader.pos(), rest);
                return true;
            }
            ++m_line;
            if (r == LineReader::Bad) {
                if (!m_headerDone) return refuse(QStringLiteral("Заголовок: ") + why);
                return refuse(QStringLiteral("Строка %1: %2").arg(m_line).arg(why));
            }
            if (!(m_headerDone ? row() : header())) return false;
        }
        return true;
    }

    bool header() {
        // Header: file column -> table column.
        std::vector<bool> used(size_t(m_table.columnCount()), false);
        for (const Field& f : m_fields) {
            const QString name = fromCp1251(fieldBytes(f));
            const int c = m_table.findColumn(name);
            if (m_options.skipUnknown && (c < 0 || used[size_t(c)])) {
                // The values under this name are passed over, row by row.
                skipped << name;
                m_map.push_back(-1);
                continue;
            }
            if (c < 0) return refuse(QStringLiteral("Нет такого поля протокола: %1").arg(name));
            if (used[size_t(c)]) return refuse(QStringLiteral("Поле указано дважды: %1").arg(name));
            used[size_t(c)] = true;
            m_map.push_back(c);
        }
        m_headerDone = true;
        m_table.open();
        return true;
    }

    bool row() {
        if (m_fields.size() == 1 && !m_fields[0].quoted && m_fields[0].begin == m_fields[0].end)
            return true; // an empty line
        if (m_fields.size() > m_map.size())
            return refuse(QStringLiteral("Строка %1: лишние значения").arg(m_line));
        if (m_table.rowCount() == std::numeric_limits<int>::max())
            return refuse(QStringLiteral("Строка %1: слишком много строк").arg(m_line));
        const auto& cols = m_table.columns();
        uint64_t* row = m_table.appendRow();
        for (size_t i = 0; i < m_fields.size(); ++i) {
            const int c = m_map[i];
            if (c < 0) continue;
            const QByteArray b = fieldBytes(m_fields[i]);
            const LogColumn& col = cols[size_t(c)];
            if (b.isEmpty() && col.type != LogColumnType::Text) continue; // stays empty
            bool ok = true;
            switch (col.type) {
            case LogColumnType::Timer: {
                uint32_t ms = 0;
                ok = ParseLogTimer(QString::fromLatin1(b), ms);
                row[c] = LogTable::fromTimer(ms);
                break;
            }
            case LogColumnType::Integer: {
                int64_t v = 0;
                ok = parseInt(b, v);
                row[c] = LogTable::fromInt(v);
                break;
            }
            case LogColumnType::Real: {
                double v = 0;
                ok = parseReal(b, v);
                row[c] = LogTable::fromReal(v);
                break;
            }
            case LogColumnType::Boolean: {
                bool v = false;
                ok = parseBool(b, v);
                row[c] = LogTable::fromBool(v);
                break;
            }
            case LogColumnType::Text:
                // No more than the column keeps is decoded.
                row[c] =
                    m_table.fromText(fromCp1251(col.width > 0 ? b.left(col.width) : b), col.width);
                break;
            }
            if (!ok)
                return refuse(QStringLiteral("Строка %1: значение «%2» не подходит к полю «%3»")
                                  .arg(m_line)
                                  .arg(fromCp1251(b.left(40)), col.name));
        }
        return true;
    }

    LogTable& m_table;
    LogReadOptions m_options;
    std::vector<Field> m_fields;
    std::vector<int> m_map;
    QByteArray m_pending; // the start of a line the last piece ended in
    qint64 m_bytes = 0;
    int m_line = 0;
    bool m_headerDone = false;
    bool m_failed = false;
};

} // namespace

bool ReadLogCsv(LogTable& table, const QByteArray& data, QString* error) {
    LogCsvParser parser(table);
    if (!parser.feed(data.constData(), data.size(), true) || !parser.finish()) {
        if (error) *error = parser.error;
        return false;
    }
    return true;
}

bool ReadLogCsvFile(LogTable& table, const QString& path, QString* error,
                    const LogReadProgress& progress, qint64 pieceSize) {
    return ReadLogCsvFile(table, path, LogReadOptions{}, error, progress, pieceSize);
}

bool ReadLogCsvFile(LogTable& table, const QString& path, const LogReadOptions& options,
                    QString* error, const LogReadProgress& progress, qint64 pieceSize,
                    QStringList* skipped) {
    LogCsvParser parser(table, options);
    const auto refuse = [&](const QString& why) {
        parser.refuse(why);
        if (error) *error = parser.error;
        return false;
    };
    // A FIFO or a device would block the open or never end; a folder is no log.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return refuse(QStringLiteral("%1 не является обычным файлом").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(QStringLiteral("Не удалось открыть файл %1 (%2)").arg(path, f.errorString()));
    const qint64 size = f.size();

    // The file is read, not mapped: a file truncated by someone else while it is read is then an
    // error to report, not a bus error that ends the program. It is read twice: once to count
    // its lines, so the table takes its memory in one piece instead of growing by doubling, and
    // once into the table.
    const QString abandoned = QStringLiteral("Чтение файла %1 прервано").arg(path);
    const qint64 Piece = std::max<qint64>(pieceSize, 1);
    std::vector<char> buf(static_cast<size_t>(Piece));
    qint64 lines = 0;
    qint64 seen = 0;
    bool content = false;
    for (;;) {
        const qint64 got = f.read(buf.data(), Piece);
        if (got < 0)
            return refuse(QStringLiteral("Ошибка чтения файла %1 (%2)").arg(path, f.errorString()));
        if (got == 0) break;
        seen += got;
        if (progress && !progress(seen, 2 * size)) return refuse(abandoned);
        // Lines with something on them: each is a row at most (an empty line is none).
        for (qint64 i = 0; i < got; ++i) {
            const char ch = buf[size_t(i)];
            if (ch == '\n') {
                lines += content ? 1 : 0;
                content = false;
            } else if (ch != '\r') {
                content = true;
            }
        }
    }
    lines += content ? 1 : 0;
    const QString changed = QStringLiteral("Файл %1 изменился во время чтения").arg(path);
    if (seen != size || !f.seek(0)) return refuse(changed);
    if (lines > 1) table.reserveRows(int(std::min<qint64>(lines, std::numeric_limits<int>::max())));

    qint64 read = 0;
    for (;;) {
        const qint64 got = f.read(buf.data(), Piece);
        if (got < 0)
            return refuse(QStringLiteral("Ошибка чтения файла %1 (%2)").arg(path, f.errorString()));
        read += got;
        if (read > size) return refuse(changed);
        if (progress && !progress(size + read, 2 * size)) return refuse(abandoned);
        const bool final = got == 0;
        // Cut short: the last line read is a piece of one, not a damaged line.
        if (final && read != size) return refuse(changed);
        if (!parser.feed(buf.data(), got, final)) return refuse(parser.error);
        if (final) break;
    }
    if (read != size || f.size() != size) return refuse(changed);
    if (!parser.finish()) return refuse(parser.error);
    if (skipped) *skipped = parser.skipped;
    return true;
}

} // namespace kamet
