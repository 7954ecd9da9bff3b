#include "datalog/core/logcsv.h"

#include "storage/cp1251.h"
#include "storage/safefile.h"

#include <QFile>
#include <QFileInfo>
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

class LineReader {
  public:
    LineReader(const char* data, qsizetype size) : m_p(data), m_end(data + size) {}
    bool atEnd() const { return m_p >= m_end; }

    // Splits the next line into fields. False with why set for a malformed line.
    bool next(std::vector<Field>& fields, QString& why) {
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
                if (!closed) {
                    why = QStringLiteral("незакрытые кавычки");
                    return false;
                }
                if (m_p < m_end && *m_p != ';' && *m_p != '\r' && *m_p != '\n') {
                    why = QStringLiteral("текст после закрывающей кавычки");
                    return false;
                }
            } else {
                f.begin = m_p;
                while (m_p < m_end && *m_p != ';' && *m_p != '\r' && *m_p != '\n') {
                    if (*m_p == '"') {
                        why = QStringLiteral("кавычка внутри значения");
                        return false;
                    }
                    ++m_p;
                }
                f.end = m_p;
            }
            fields.push_back(std::move(f));
            if (m_p >= m_end) return true;
            const char ch = *m_p++;
            if (ch == ';') continue;
            if (ch == '\r' && m_p < m_end && *m_p == '\n') ++m_p;
            return true;
        }
    }

  private:
    const char* m_p;
    const char* m_end;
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

bool ReadLogCsv(LogTable& table, const QByteArray& data, QString* error) {
    auto refuse = [&](const QString& why) {
        table.close();
        if (error) *error = why;
        return false;
    };
    table.close();
    if (data.isEmpty()) return refuse(QStringLiteral("Файл пуст"));
    if (std::memchr(data.constData(), 0, size_t(data.size())))
        return refuse(QStringLiteral("Файл не текстовый"));

    LineReader reader(data.constData(), data.size());
    std::vector<Field> fields;
    QString why;
    if (!reader.next(fields, why)) return refuse(QStringLiteral("Заголовок: ") + why);

    // Header: file column -> table column.
    std::vector<int> map;
    std::vector<bool> used(size_t(table.columnCount()), false);
    for (const Field& f : fields) {
        const QString name = fromCp1251(fieldBytes(f));
        const int c = table.findColumn(name);
        if (c < 0) return refuse(QStringLiteral("Нет такого поля протокола: %1").arg(name));
        if (used[size_t(c)]) return refuse(QStringLiteral("Поле указано дважды: %1").arg(name));
        used[size_t(c)] = true;
        map.push_back(c);
    }

    table.open();
    const auto& cols = table.columns();
    int line = 1;
    while (!reader.atEnd()) {
        ++line;
        if (!reader.next(fields, why))
            return refuse(QStringLiteral("Строка %1: %2").arg(line).arg(why));
        if (fields.size() == 1 && !fields[0].quoted && fields[0].begin == fields[0].end)
            continue; // an empty line
        if (fields.size() > map.size())
            return refuse(QStringLiteral("Строка %1: лишние значения").arg(line));
        uint64_t* row = table.appendRow();
        for (size_t i = 0; i < fields.size(); ++i) {
            const QByteArray b = fieldBytes(fields[i]);
            const int c = map[i];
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
                row[c] = table.fromText(fromCp1251(b), col.width);
                break;
            }
            if (!ok)
                return refuse(QStringLiteral("Строка %1: значение «%2» не подходит к полю «%3»")
                                  .arg(line)
                                  .arg(fromCp1251(b.left(40)), col.name));
        }
    }
    return true;
}

bool ReadLogCsvFile(LogTable& table, const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        table.close();
        if (error)
            *error = QStringLiteral("Не удалось открыть файл %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.size() > (qint64(1) << 31) - 1) {
        table.close();
        if (error) *error = QStringLiteral("Файл %1 слишком велик").arg(path);
        return false;
    }
    if (f.size() == 0) return ReadLogCsv(table, QByteArray(), error);
    if (uchar* p = f.map(0, f.size())) {
        const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(p), f.size());
        return ReadLogCsv(table, view, error);
    }
    return ReadLogCsv(table, f.readAll(), error);
}

} // namespace kamet
