#pragma once
// The data log's CSV file: code page 1251, CR LF after every line, a header of column names and
// one line per row. The standard separators are ";" between columns and "," before decimals;
// other separators are applied to each written line as a whole (every "," becomes the decimal
// separator, then every ";" the column separator), text values included. A file is always read
// back with ";" between columns.

#include "datalog/core/logtable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace kamet {

struct LogSeparators {
    QChar col = QLatin1Char(';');
    QChar dec = QLatin1Char(',');
    // The first character of each setting. An empty setting means the standard separator:
    // a log must never go unsaved for want of a separator.
    static LogSeparators fromSettings(const QString& colSetting, const QString& decSetting);
    bool standard() const { return col == QLatin1Char(';') && dec == QLatin1Char(','); }
};

// Appends the lines of rows [firstRow, endRow) to out; with header the header line first.
void AppendLogCsv(const LogTable& table, const LogSeparators& sep, QByteArray& out, bool header,
                  int firstRow, int endRow);
// The whole file as bytes.
QByteArray LogCsvBytes(const LogTable& table, const LogSeparators& sep = {});

// Called now and then while a file is written with the number of rows written so far; returning
// false abandons the save.
using LogSaveProgress = std::function<bool(int rowsWritten)>;

// Writes the whole table to path through a temporary file that replaces path only when complete:
// a crash, a kill or a full disk during the save leaves the previous file as it was.
bool WriteLogCsv(const LogTable& table, const QString& path, const LogSeparators& sep,
                 QString* error = nullptr, const LogSaveProgress& progress = {});

// Reads a log into table, keeping its columns: every header name must be a column of the table
// (no name twice), columns the file lacks stay empty, and every value must fit its column's type.
// Anything else refuses the file: the table is then closed and error says why.
bool ReadLogCsv(LogTable& table, const QByteArray& data, QString* error = nullptr);
// A file is read in pieces straight into the table, in the table's memory and one piece; a
// file changed or truncated while it is read is refused. progress is called after each piece
// (the file is read twice: bytes done out of twice its size); returning false abandons the read.
using LogReadProgress = std::function<bool(qint64 done, qint64 total)>;
// pieceSize: how much is read at a time (small in tests, to put the joins where they want).
bool ReadLogCsvFile(LogTable& table, const QString& path, QString* error = nullptr,
                    const LogReadProgress& progress = {}, qint64 pieceSize = 1 << 20);

// How a log written with other settings is read: its column separator, and whether header names
// the table has no column for are passed over (named in skipped) instead of refusing the file.
struct LogReadOptions {
    char colSep = ';';
    bool skipUnknown = false;
};
bool ReadLogCsvFile(LogTable& table, const QString& path, const LogReadOptions& options,
                    QString* error = nullptr, const LogReadProgress& progress = {},
                    qint64 pieceSize = 1 << 20, QStringList* skipped = nullptr);

// Save-as naming: a name whose extension is not ".csv" (in any letter case) gets ".csv" appended.
QString LogSaveAsName(const QString& chosen);

} // namespace kamet
