#pragma once
// The data log's in-memory table: one row per recorded stream frame.
//
// Hours of driving make millions of cells, so a row is a run of 8-byte cells in one flat array:
// integers, booleans and the timer in place, reals as their bits, texts as an index into a pool
// of distinct texts (a gear or lever position repeats endlessly). No cell owns heap memory.

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace kamet {

enum class LogColumnType : uint8_t {
    Integer, // "%"
    Real,    // "&"
    Boolean, // "!"
    Text,    // "$n", n characters at most
    Timer,   // column 0: "$12", milliseconds since recording began, shown as hh:nn:ss:zzz
};

struct LogColumn {
    QString name;
    LogColumnType type = LogColumnType::Text;
    int width = 0; // text columns: the most characters kept
    int tag = 0;   // 0 for the timer, otherwise the parameter kind
};

// Parses a column definition such as "Таймер:$12;Тахометр:%;Батарея:&". The first column of a
// log is the timer. Returns false (and leaves columns untouched) for a malformed definition.
bool ParseColumnDefinition(const QString& definition, std::vector<LogColumn>& columns);
QString ColumnDefinition(const std::vector<LogColumn>& columns);
// "%", "&", "!", "$n"
QString TypeCode(const LogColumn& column);

// "hh:nn:ss:zzz", hours counted modulo 24.
QString FormatLogTimer(uint32_t ms);
// Writes the 12 characters of FormatLogTimer into out.
void FormatLogTimer(uint32_t ms, char* out);
bool ParseLogTimer(QStringView text, uint32_t& ms);

class LogTable {
  public:
    // The cell value of an empty cell (a column the opened file did not have). A quiet NaN
    // pattern that no integer, boolean, timer or text index can take.
    static constexpr uint64_t Null = 0x7FF4'0000'DEAD'BEEFull;

    LogTable();

    // Closing drops the rows; the definition stays.
    bool isOpen() const { return m_open; }
    void open();
    void close();

    // Replaces the columns; the table is closed and empty afterwards.
    bool setColumnDefinition(const QString& definition);
    void setColumns(std::vector<LogColumn> columns);
    QString columnDefinition() const { return ColumnDefinition(m_columns); }
    const std::vector<LogColumn>& columns() const { return m_columns; }
    int columnCount() const { return int(m_columns.size()); }
    int findColumn(const QString& name) const;
    // Adds a column to an open table: every existing row gets an empty cell there.
    void addColumn(const LogColumn& column);

    int rowCount() const { return m_rows; }
    void reserveRows(int rows);
    // Appends an empty row and returns a pointer to its cells (valid until the next append).
    uint64_t* appendRow();
    const uint64_t* row(int r) const { return m_cells.data() + size_t(r) * m_columns.size(); }
    uint64_t* row(int r) { return m_cells.data() + size_t(r) * m_columns.size(); }
    uint64_t cell(int r, int c) const { return row(r)[c]; }

    // Removes count rows from first on, as far as there are rows.
    void removeRows(int first, int count);

    // Cell encoding.
    static uint64_t fromInt(int64_t v) { return uint64_t(v); }
    static uint64_t fromReal(double v);
    static uint64_t fromBool(bool v) { return v ? 1 : 0; }
    static uint64_t fromTimer(uint32_t ms) { return ms; }
    uint64_t fromText(const QString& text, int width);
    static int64_t toInt(uint64_t c) { return int64_t(c); }
    static double toReal(uint64_t c);
    static bool toBool(uint64_t c) { return c != 0; }
    const QString& text(uint64_t c) const;
    int textCount() const { return int(m_texts.size()); }

    // A cell as the grid shows it (the decimal separator is ",", as in the file).
    QString displayText(int r, int c) const;

    // Bytes held by the cells and the text pool (not counting QString payloads).
    size_t memoryBytes() const;

  private:
    std::vector<LogColumn> m_columns;
    std::vector<uint64_t> m_cells;
    int m_rows = 0;
    bool m_open = false;
    std::vector<QString> m_texts;
    QHash<QString, uint32_t> m_textIndex;
};

} // namespace kamet

namespace kamet {
// The shortest general form with at most 15 significant digits (as "%.15g"), with "," as the
// decimal separator. out must hold 32 bytes; returns the length.
int FormatLogReal(double value, char* out);
// Integer in decimal.
int FormatLogInt(int64_t value, char* out);
} // namespace kamet
