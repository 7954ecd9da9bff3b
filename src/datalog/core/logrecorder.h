#pragma once
// The data log's recorder: which parameters make the columns, when a row is due, what time a row
// carries, and the file behind the log. The log window and kamet-cli both drive this one.

#include "datalog/core/logcsv.h"
#include "datalog/core/logtable.h"
#include "model/ecu.h"
#include "protocol/feeds.h"

#include <vector>

class KametSession;

namespace kamet {

// The log fields of a profile in the order of the log-field tree, which is the column order.
const std::vector<TTypeIOPanel>& LogFieldOrder(uint8_t profile);
// Whether a parameter kind can be a log column in the profile (group registers never are).
bool LogKindInProfile(int kind, uint8_t profile);
// The column type code of a parameter: "$5" for the gear and the lever position, otherwise by
// the value type: "%" integer, "&" real, "!" bit, "$15" anything else.
QString CsvTypeFor(const TECUItem& item);
// The log column of a parameter: its caption, its column type, its kind as the tag.
LogColumn LogColumnFor(const TECUItem& item);

// The recorder is the log feed's sink as it stands: rows while the run's cadence is latched on.
// The log window wraps it to keep its grid in step; kamet-cli feeds it directly, so both record
// through the one LogFeed and its cadence.
class LogRecorder : public ILogSink {
  public:
    explicit LogRecorder(KametSession& session);

    LogTable& table() { return m_table; }
    const LogTable& table() const { return m_table; }

    QString LogFileName;
    bool LogSaved = false;
    uint32_t LogStartTick = 0;
    uint32_t LastRowTick = 0;

    // Cadence latched for a run: on, and the interval in ms the log feed paces rows by.
    bool LatchedOn = false;
    uint32_t Interval = 1000;

    // PrepareLog from the log-field tree: walks kinds in tree order, marks every chosen and
    // supported parameter of the profile as logged (its bit group with it) and opens an empty
    // table with a column for each.
    void prepareFromFields(const std::vector<int>& treeKinds, const QString& fileName);
    // An empty table with exactly these parameters as columns (kamet-cli's --params).
    void prepareColumns(const std::vector<TTypeIOPanel>& kinds, const QString& fileName);
    // StartLogClock
    void startClock();
    // Latches the cadence for a run. An interval that is not a whole number means 1000.
    void latch(bool on, const QString& intervalText);
    void latch(bool on, uint32_t interval);
    // ILogSink
    bool LogOn() const override { return LatchedOn; }
    uint32_t LogInterval() const override { return Interval; }
    void AppendLogRow() override { appendRow(); }
    // AppendLogRow: one row with the current values, timed with the backlog correction.
    void appendRow();

    // actSaveLog: writes once per recording (or per save-as). Returns false only when a write
    // was attempted and failed; the log then counts as unsaved, so the next save tries again.
    bool save(const LogSeparators& sep, QString* error = nullptr,
              const LogSaveProgress& progress = {});
    // Whether save would write anything.
    bool needsSave() const;
    // actLogSaveAs with the name the user chose.
    bool saveAs(const QString& chosen, const LogSeparators& sep, QString* error = nullptr,
                const LogSaveProgress& progress = {});
    // actReadLog: the table keeps its columns; a refused file leaves it closed.
    bool open(const QString& path, QString* error = nullptr, const LogReadProgress& progress = {});
    // actDeleteUp / actDeleteDown for the current row; they act only from row 2 on. Return the
    // row that is current afterwards (-1: nothing done).
    int deleteUp(int current);
    int deleteDown(int current);

  private:
    void openWith(std::vector<LogColumn> columns, const QString& fileName);

    KametSession& m_s;
    LogTable m_table;
};

} // namespace kamet
