/*
 * Holds the data log's column definitions, its timer and number text forms, and the compact
 * LogTable. The definition text ("name:code;...") is parsed and written back so that "$12" in
 * front stays the timer. Timer, integer and real formatters write the same text to the grid and to
 * the file, with "," as the decimal separator. LogTable keeps the rows in one row-major vector
 * whose stride is the column count, plus a pool of distinct texts with a hash index. Replacing the
 * columns closes the table; addColumn re-lays the rows to the new stride.
 */
#include "datalog/core/logtable.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kamet {

namespace {

// "$n" accepts widths 1 to 1,000,000. "$" alone, "$0" and "$x" are refused.
bool parseType(QStringView code, LogColumn& col) {
    if (code == u"%") {
        col.type = LogColumnType::Integer;
        return true;
    }
    if (code == u"&") {
        col.type = LogColumnType::Real;
        return true;
    }
    if (code == u"!") {
        col.type = LogColumnType::Boolean;
        return true;
    }
    if (code.size() >= 2 && code.front() == u'$') {
        bool ok = false;
        const int width = code.mid(1).toInt(&ok);
        if (!ok || width <= 0 || width > 1000000) return false;
        col.type = LogColumnType::Text;
        col.width = width;
        return true;
    }
    return false;
}

} // namespace

// An empty definition splits into one empty entry and is refused. The last ':' separates name and
// code, so "a:b:%" names a column "a:b", and an empty name is refused. columns is only assigned
// once every entry has parsed.
bool ParseColumnDefinition(const QString& definition, std::vector<LogColumn>& columns) {
    std::vector<LogColumn> out;
    const QStringList entries = definition.split(QLatin1Char(';'));
    for (const QString& e : entries) {
        const qsizetype colon = e.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0) return false;
        LogColumn col;
        col.name = e.left(colon);
        if (!parseType(QStringView(e).mid(colon + 1), col)) return false;
        out.push_back(col);
    }
    if (out.empty()) return false;
    // The first column is the timer the recorder fills.
    if (out.front().type == LogColumnType::Text && out.front().width == 12) {
        out.front().type = LogColumnType::Timer;
        out.front().tag = 0;
    }
    columns = std::move(out);
    return true;
}

// The timer writes "$12", so writing a definition and parsing it again restores the Timer type.
QString TypeCode(const LogColumn& column) {
    switch (column.type) {
    case LogColumnType::Integer:
        return QStringLiteral("%");
    case LogColumnType::Real:
        return QStringLiteral("&");
    case LogColumnType::Boolean:
        return QStringLiteral("!");
    case LogColumnType::Timer:
        return QStringLiteral("$12");
    case LogColumnType::Text:
        break;
    }
    return QStringLiteral("$") + QString::number(column.width);
}

QString ColumnDefinition(const std::vector<LogColumn>& columns) {
    QStringList parts;
    for (const LogColumn& c : columns)
        parts << c.name + QLatin1Char(':') + TypeCode(c);
    return parts.join(QLatin1Char(';'));
}

// Writes exactly 12 characters with no terminator. 3,723,456 ms gives "01:02:03:456", and hours
// wrap at 24.
void FormatLogTimer(uint32_t ms, char* out) {
    const uint32_t z = ms % 1000;
    const uint32_t s = (ms / 1000) % 60;
    const uint32_t n = (ms / 60000) % 60;
    const uint32_t h = (ms / 3600000) % 24;
    out[0] = char('0' + h / 10);
    out[1] = char('0' + h % 10);
    out[2] = ':';
    out[3] = char('0' + n / 10);
    out[4] = char('0' + n % 10);
    out[5] = ':';
    out[6] = char('0' + s / 10);
    out[7] = char('0' + s % 10);
    out[8] = ':';
    out[9] = char('0' + z / 100);
    out[10] = char('0' + (z / 10) % 10);
    out[11] = char('0' + z % 10);
}

QString FormatLogTimer(uint32_t ms) {
    char buf[12];
    FormatLogTimer(ms, buf);
    return QString::fromLatin1(buf, 12);
}

// "01:02:03:456" gives ((1*60+2)*60+3)*1000+456 = 3,723,456. Hours above 23 and minutes or seconds
// above 59 are refused; milliseconds may be any three digits.
bool ParseLogTimer(QStringView text, uint32_t& ms) {
    // hh:nn:ss:zzz exactly, as written.
    if (text.size() != 12 || text[2] != u':' || text[5] != u':' || text[8] != u':') return false;
    auto num = [&](int from, int len, uint32_t& v) {
        v = 0;
        for (int i = from; i < from + len; ++i) {
            const char16_t ch = text[i].unicode();
            if (ch < u'0' || ch > u'9') return false;
            v = v * 10 + uint32_t(ch - u'0');
        }
        return true;
    };
    uint32_t h, n, s, z;
    if (!num(0, 2, h) || !num(3, 2, n) || !num(6, 2, s) || !num(9, 3, z)) return false;
    if (h > 23 || n > 59 || s > 59) return false;
    ms = ((h * 60 + n) * 60 + s) * 1000 + z;
    return true;
}

// out needs room for up to 20 characters, the length of the most negative int64.
int FormatLogInt(int64_t value, char* out) {
    return int(std::to_chars(out, out + 24, value).ptr - out);
}

// Examples: 1234.5 gives "1234,5", 0.00125 gives "0,00125", 1e20 gives "1e+20", and 0.1+0.2 needs
// 17 digits, so it takes the "%.15g" path and gives "0,3".
int FormatLogReal(double value, char* out) {
    if (!std::isfinite(value)) {
        // Never produced by the decoders; written as the general form gives it.
        const int n = std::snprintf(out, 32, "%.15g", value);
        return n;
    }
    if (value == 0) {
        out[0] = '0';
        return 1;
    }
    // The shortest round-trip digits are "%.15g"'s digits whenever there are 15 or fewer of
    // them; only values that need 16 or 17 digits take the slow path.
    char sci[40];
    // Scientific to_chars gives the shortest digits that round-trip, e.g. "1.2345e+03", which
    // makes the digit count and the exponent easy to read off.
    const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    char digits[20];
    int nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') {
            // Digits beyond 17 are not kept; the digit buffer has room for 20.
            if (nd >= 17) break;
            digits[nd++] = *p;
        }
        ++p;
    }
    int exp = 0;
    if (p < end && *p == 'e') {
        ++p;
        std::from_chars(p + (*p == '+' ? 1 : 0), end, exp);
    }
    char* o = out;
    if (nd > 15) {
        // snprintf writes "." as the decimal point, so it is replaced to keep "," throughout the
        // file.
        int n = std::snprintf(out, 32, "%.15g", value);
        for (int i = 0; i < n; ++i)
            if (out[i] == '.') out[i] = ',';
        return n;
    }
    // Trailing zeros are dropped so "1.50" becomes "1,5", but one digit always remains.
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;
    if (neg) *o++ = '-';
    // These are the same bounds at which "%.15g" switches to exponent form.
    if (exp < -4 || exp >= 15) {
        // Scientific, as "%g" writes it: d,ddde+XX
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = ',';
            for (int i = 1; i < nd; ++i)
                *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        const int a = exp < 0 ? -exp : exp;
        if (a >= 100) *o++ = char('0' + a / 100);
        *o++ = char('0' + (a / 10) % 10);
        *o++ = char('0' + a % 10);
        return int(o - out);
    }
    // 0.00125 has exp -3 and digits "125", giving "0," then two zeros, then "125": "0,00125".
    if (exp < 0) {
        *o++ = '0';
        *o++ = ',';
        for (int i = -1; i > exp; --i)
            *o++ = '0';
        for (int i = 0; i < nd; ++i)
            *o++ = digits[i];
        return int(o - out);
    }
    // exp >= 0: integer part is digits[0..exp]
    for (int i = 0; i <= exp; ++i)
        *o++ = i < nd ? digits[i] : '0';
    if (nd > exp + 1) {
        *o++ = ',';
        for (int i = exp + 1; i < nd; ++i)
            *o++ = digits[i];
    }
    return int(o - out);
}

// Pool index 0 is the empty text, so an empty text cell encodes as 0.
LogTable::LogTable() {
    m_texts.emplace_back(); // index 0: the empty text
    m_textIndex.insert(QString(), 0);
}

// open empties the rows but keeps the text pool; close also resets the pool and releases the cell
// memory.
void LogTable::open() {
    m_cells.clear();
    m_rows = 0;
    m_open = true;
}

void LogTable::close() {
    m_open = false;
    m_cells.clear();
    m_cells.shrink_to_fit();
    m_rows = 0;
    m_texts.resize(1);
    m_textIndex.clear();
    m_textIndex.insert(QString(), 0);
}

bool LogTable::setColumnDefinition(const QString& definition) {
    std::vector<LogColumn> cols;
    if (!ParseColumnDefinition(definition, cols)) return false;
    setColumns(std::move(cols));
    return true;
}

void LogTable::setColumns(std::vector<LogColumn> columns) {
    close();
    m_columns = std::move(columns);
}

int LogTable::findColumn(const QString& name) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name == name) return int(i);
    return -1;
}

// Each row is copied to the wider stride. With 2 rows of 3 columns, the new array has 8 cells, and
// the 4th cell of each row is Null.
void LogTable::addColumn(const LogColumn& column) {
    const size_t oldCols = m_columns.size();
    m_columns.push_back(column);
    if (m_rows == 0) return;
    std::vector<uint64_t> cells(size_t(m_rows) * m_columns.size(), Null);
    for (int r = 0; r < m_rows; ++r)
        std::memcpy(cells.data() + size_t(r) * m_columns.size(),
                    m_cells.data() + size_t(r) * oldCols, oldCols * sizeof(uint64_t));
    m_cells = std::move(cells);
}

void LogTable::reserveRows(int rows) {
    if (rows > 0) m_cells.reserve(size_t(rows) * m_columns.size());
}

// The cells vector may reallocate here, which is why the returned pointer and any earlier row
// pointer are invalid after the next append.
uint64_t* LogTable::appendRow() {
    const size_t cols = m_columns.size();
    m_cells.resize(m_cells.size() + cols, Null);
    ++m_rows;
    return m_cells.data() + (m_cells.size() - cols);
}

// count is cut to the rows that exist: with 10 rows, first 8 and count 5 remove 2.
void LogTable::removeRows(int first, int count) {
    if (first < 0 || first >= m_rows || count <= 0) return;
    if (count > m_rows - first) count = m_rows - first;
    const size_t cols = m_columns.size();
    m_cells.erase(m_cells.begin() + ptrdiff_t(size_t(first) * cols),
                  m_cells.begin() + ptrdiff_t(size_t(first + count) * cols));
    m_rows -= count;
}

uint64_t LogTable::fromReal(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Only a real whose bits equal Null is changed; it becomes another quiet NaN so the cell does
    // not read as empty.
    if (bits == Null) bits = 0x7FF8'0000'0000'0000ull; // a NaN stays a NaN, never an empty cell
    return bits;
}

double LogTable::toReal(uint64_t c) {
    double v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}

// Text longer than width is cut before lookup, and width 0 means no limit. Equal texts share one
// index.
uint64_t LogTable::fromText(const QString& text, int width) {
    const QString t = width > 0 && text.size() > width ? text.left(width) : text;
    auto it = m_textIndex.constFind(t);
    if (it != m_textIndex.constEnd()) return *it;
    const uint32_t idx = uint32_t(m_texts.size());
    m_texts.push_back(t);
    m_textIndex.insert(t, idx);
    return idx;
}

// An index outside the pool gives the empty text.
const QString& LogTable::text(uint64_t c) const {
    static const QString empty;
    return c < m_texts.size() ? m_texts[size_t(c)] : empty;
}

// Out-of-range positions and Null cells show as empty. A Boolean cell shows "1" for any nonzero
// value.
QString LogTable::displayText(int r, int c) const {
    if (r < 0 || r >= m_rows || c < 0 || c >= columnCount()) return QString();
    const uint64_t v = cell(r, c);
    if (v == Null) return QString();
    char buf[40];
    switch (m_columns[size_t(c)].type) {
    case LogColumnType::Integer:
        return QString::fromLatin1(buf, FormatLogInt(toInt(v), buf));
    case LogColumnType::Real:
        return QString::fromLatin1(buf, FormatLogReal(toReal(v), buf));
    case LogColumnType::Boolean:
        return v ? QStringLiteral("1") : QStringLiteral("0");
    case LogColumnType::Timer:
        return FormatLogTimer(uint32_t(v));
    case LogColumnType::Text:
        return text(v);
    }
    return QString();
}

// Each hash entry is estimated as a key, a value and 8 more bytes.
size_t LogTable::memoryBytes() const {
    return m_cells.capacity() * sizeof(uint64_t) + m_texts.capacity() * sizeof(QString) +
           size_t(m_textIndex.capacity()) * (sizeof(QString) + sizeof(uint32_t) + 8);
}

} // namespace kamet
