#pragma once
// A saved data log read back for replay: any log this program wrote, whatever separators the
// settings gave it and whichever parameters it recorded. Its rows are put into the catalogue as
// the decoder would have left them, so everything that reads the catalogue after a frame sees a
// replayed row as it saw the live one.

#include "datalog/core/logcsv.h"
#include "datalog/core/logtable.h"

#include <QStringList>
#include <cstdint>
#include <vector>

class KametSession;

namespace kamet {

struct ReplayLog {
    // Column 0 the timer, then one column per replayed parameter (tag: its kind).
    LogTable table;
    // Each row's time in ms since the log began: the timer column with its 24-hour wrap undone,
    // never decreasing.
    std::vector<int64_t> times;
    uint8_t profile = 0;
    char colSep = ';';
    // Header names that are not replayed: unknown, of another ECU, or a name given twice.
    QStringList skipped;
    // Rows that lacked values at their end (those parameters keep the previous row's value).
    int shortRows = 0;

    int rowCount() const { return table.rowCount(); }
    int64_t duration() const { return times.empty() ? 0 : times.back(); }
    // The last row at or before ms (0 before the first).
    int rowAt(int64_t ms) const;
};

// Reads path for replay. preferredProfile is kept unless the columns belong to another ECU.
// A file that is no log, or a damaged one, is refused: false, error says why, log is untouched.
bool ReadReplayLog(const QString& path, ReplayLog& log, uint8_t preferredProfile,
                   QString* error = nullptr, const LogReadProgress& progress = {});

// Puts row r's values into the catalogue (an empty cell leaves its parameter as it is).
void ApplyReplayRow(const ReplayLog& log, int r, KametSession& s);

// "00:01:23" for a position or length of a replay (hours not wrapped).
QString FormatReplayTime(int64_t ms);

} // namespace kamet
