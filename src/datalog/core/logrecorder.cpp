/*
 * Builds the data log's columns from ECU items and fills one row per call from the session's
 * current values. A Timer column always comes first. prepareFromFields or prepareColumns choose
 * the rest, and openWith resets and opens the table. startClock must run before appendRow, whose
 * times count from that start. Each column's tag carries the item's Kind so appendRow can find the
 * item again. save and saveAs write through WriteLogCsv and keep LogSaved, and deleteUp and
 * deleteDown trim rows around a current row.
 */
#include "datalog/core/logrecorder.h"

#include "protocol/session.h"

#include <QFileInfo>

namespace kamet {

namespace {

// Engine order: every kind from tio_CAS_Pos through tio_AAC_Valve in enum order, then the fixed
// list after it.
std::vector<TTypeIOPanel> engineOrder() {
    std::vector<TTypeIOPanel> v;
    for (int k = tio_CAS_Pos; k <= tio_AAC_Valve; ++k)
        v.push_back(TTypeIOPanel(k));
    v.insert(v.end(), {tio_Fuel_Temp_Sen,
                       tio_Exhaust_Gas_Temp,
                       tio_AF_Alpfa_LH,
                       tio_AF_Alpfa_RH,
                       tio_AF_Alpfa_LH_Selflearn,
                       tio_AF_Alpfa_RH_Selflearn,
                       tio_calc_FuelHour,
                       tio_calc_Fuel100,
                       tio_0x1E_0,
                       tio_0x1E_1,
                       tio_0x1E_2,
                       tio_0x1E_5,
                       tio_0x1E_6,
                       tio_0x1E_7,
                       tio_0x1F_0,
                       tio_0x1F_3,
                       tio_0x1F_5,
                       tio_0x1F_6,
                       tio_0x13_0,
                       tio_0x13_1,
                       tio_0x13_2,
                       tio_0x13_3,
                       tio_0x13_4,
                       tio_0x21_7,
                       tio_0x21_6});
    return v;
}

std::vector<TTypeIOPanel> atOrder() {
    return {tio_AT_RPM, tio_AT_SPD, tio_AT_S1S, tio_AT_S2S, tio_AT_THS, tio_AT_ATS, tio_AT_BAT,
            tio_AT_THR, tio_AT_PRS, tio_AT_TCS, tio_AT_GEA, tio_AT_LVR, tio_AT_1_s, tio_AT_2_s,
            tio_AT_D_s, tio_AT_N_s, tio_AT_R_s, tio_AT_ODs, tio_AT_CRU, tio_AT_ODC, tio_AT_KDs,
            tio_AT_PWs, tio_AT_CLs, tio_AT_WOs, tio_AT_SHA, tio_AT_SHB, tio_AT_OVR, tio_AT_HOs};
}

LogColumn timerColumn() {
    LogColumn c;
    c.name = QStringLiteral("Таймер");
    c.type = LogColumnType::Timer;
    c.width = 12;
    c.tag = 0;
    return c;
}

} // namespace

// The type comes from the item's CsvType, or from CsvTypeFor when that is empty: "%" gives
// integer, "&" real, "!" boolean, and anything else text. For text, the width is read from the
// digits after the first character, so "$5" gives 5, while "$" or "$x" gives 15.
LogColumn LogColumnFor(const TECUItem& item) {
    LogColumn c;
    c.name = item.GetCaption();
    c.tag = int(item.Kind);
    const QString code = item.CsvType.isEmpty() ? CsvTypeFor(item) : item.CsvType;
    if (code == QLatin1String("%"))
        c.type = LogColumnType::Integer;
    else if (code == QLatin1String("&"))
        c.type = LogColumnType::Real;
    else if (code == QLatin1String("!"))
        c.type = LogColumnType::Boolean;
    else {
        c.type = LogColumnType::Text;
        bool ok = false;
        c.width = code.mid(1).toInt(&ok);
        if (!ok || c.width <= 0) c.width = 15;
    }
    return c;
}

// Both vectors are built once, on the first call, so the returned reference stays valid. Any
// profile other than ProfileAT gets the engine order.
const std::vector<TTypeIOPanel>& LogFieldOrder(uint8_t profile) {
    static const std::vector<TTypeIOPanel> engine = engineOrder();
    static const std::vector<TTypeIOPanel> at = atOrder();
    return profile == ProfileAT ? at : engine;
}

// Range bounds are inclusive. Any profile but ProfileAT is checked against the second set.
bool LogKindInProfile(int kind, uint8_t profile) {
    auto in = [kind](int a, int b) { return kind >= a && kind <= b; };
    if (profile == ProfileAT) return in(44, 49) || in(51, 58) || in(60, 63) || in(65, 74);
    return in(1, 18) || in(20, 24) || in(26, 30) || in(32, 35) || in(37, 43);
}

QString CsvTypeFor(const TECUItem& item) {
    // These two kinds are always text of width 5, whatever their ValueType; an unknown ValueType
    // gives text of width 15.
    if (item.Kind == tio_AT_GEA || item.Kind == tio_AT_LVR) return QStringLiteral("$5");
    switch (item.ValueType) {
    case 0:
        return QStringLiteral("%");
    case 1:
        return QStringLiteral("&");
    case 2:
        return QStringLiteral("!");
    default:
        return QStringLiteral("$15");
    }
}

// Until a prepare call, the table holds only the timer column.
LogRecorder::LogRecorder(KametSession& session) : m_s(session) {
    m_table.setColumns({timerColumn()});
}

// LogSaved is cleared before anything else, and the old table is closed before the columns change.
// The file name is only recorded here; nothing is written.
void LogRecorder::openWith(std::vector<LogColumn> columns, const QString& fileName) {
    LogSaved = false;
    m_table.close();
    LogFileName = fileName;
    m_table.setColumns(std::move(columns));
    m_table.open();
}

void LogRecorder::prepareFromFields(const std::vector<int>& treeKinds, const QString& fileName) {
    TECU& ecu = m_s.ecu;
    std::vector<LogColumn> cols{timerColumn()};
    for (int kind : treeKinds) {
        if (!LogKindInProfile(kind, ecu.Profile)) continue;
        TECUItem* item = ecu.Item(TTypeIOPanel(kind));
        if (!item) continue;
        // LogUsed is set for every item of the profile in the list, so an item that is no longer
        // chosen or supported is cleared too.
        item->SetLogUsed(item->Supported && item->LogChosen);
        if (item->LogUsed) cols.push_back(LogColumnFor(*item));
        // The bit arrives in its group's register: request that whenever the bit exists.
        if (TECUItem* group = ecu.GroupOf(item->Kind)) group->SetLogUsed(item->Supported);
    }
    openWith(std::move(cols), fileName);
}

// Unlike prepareFromFields, this leaves LogUsed alone; kinds with no item, and tio_None, are
// skipped.
void LogRecorder::prepareColumns(const std::vector<TTypeIOPanel>& kinds, const QString& fileName) {
    std::vector<LogColumn> cols{timerColumn()};
    for (TTypeIOPanel kind : kinds)
        if (const TECUItem* item = m_s.ecu.Item(kind); item && kind != tio_None)
            cols.push_back(LogColumnFor(*item));
    openWith(std::move(cols), fileName);
}

void LogRecorder::startClock() {
    LogStartTick = m_s.clock.now();
    // LastRowTick equal to LogStartTick tells appendRow that no row has been taken yet.
    LastRowTick = LogStartTick;
}

void LogRecorder::latch(bool on, uint32_t interval) {
    LatchedOn = on;
    Interval = interval;
}

void LogRecorder::latch(bool on, const QString& intervalText) {
    bool ok = false;
    // Surrounding blanks are ignored, so " 250 " gives 250, while "abc" or "-5" falls back to
    // 1000.
    const int v = intervalText.trimmed().toInt(&ok);
    latch(on, ok && v >= 0 ? uint32_t(v) : 1000u);
}

void LogRecorder::appendRow() {
    // No row is taken while the protocol is busy or the table is closed.
    if (!m_table.isOpen() || m_s.proto.BusyCounter != 0) return;
    uint64_t* row = m_table.appendRow();

    // Frames still waiting in the receive buffer arrived a while ago: a row taken from a backlog
    // is dated back by its share of the time since the previous row. The first row has none:
    // the time since the start holds the connecting and the stream's start, not frames.
    const int len = m_s.frames.FrameLength;
    // The number of whole frames waiting in the ring buffer.
    const int backlog = len > 0 ? m_s.ring.count() / len : 0;
    // Taken as uint32_t, so the elapsed time is the difference modulo 2^32.
    int64_t t = int64_t(uint32_t(m_s.clock.now() - LogStartTick));
    // Example: start 0, previous row at 1000, now 1300, 3 frames waiting: t = 1300 - 300 / 3 =
    // 1200.
    if (backlog >= 2 && LastRowTick != LogStartTick)
        t -= int64_t(uint32_t(m_s.clock.now() - LastRowTick) / uint32_t(backlog));
    if (t < 0) t = 0;
    // The next row's share is measured from now, not from the backdated time.
    LastRowTick = m_s.clock.now();
    row[0] = LogTable::fromTimer(uint32_t(t));

    const auto& cols = m_table.columns();
    const TECU& ecu = m_s.ecu;
    for (size_t c = 1; c < cols.size(); ++c) {
        // The loop starts at 1 to pass over the timer column; the item is found from the low 7
        // bits of the tag.
        const TECUItem* item = ecu.Item(TTypeIOPanel(cols[c].tag & 0x7F));
        if (!item || item->Kind == tio_None) continue;
        switch (cols[c].type) {
        case LogColumnType::Integer:
            row[c] = LogTable::fromInt(item->IntValue);
            break;
        case LogColumnType::Real:
            row[c] = LogTable::fromReal(item->RealValue);
            break;
        case LogColumnType::Boolean:
            row[c] = LogTable::fromBool(item->BitValue);
            break;
        case LogColumnType::Text:
        case LogColumnType::Timer:
            // Text goes through the table's own fromText, with the column's width.
            row[c] = m_table.fromText(item->ValueText, cols[c].width);
            break;
        }
    }
}

bool LogRecorder::needsSave() const {
    return !LogSaved && m_table.isOpen() && m_table.rowCount() > 0;
}

bool LogRecorder::save(const LogSeparators& sep, QString* error, const LogSaveProgress& progress) {
    // An open table with no rows, or one already saved, counts as a success without writing.
    if (!needsSave()) return true;
    LogSaved = true;
    if (WriteLogCsv(m_table, LogFileName, sep, error, progress)) return true;
    // Not written: the rows are still only in memory, and the next save must try again.
    LogSaved = false;
    return false;
}

bool LogRecorder::saveAs(const QString& chosen, const LogSeparators& sep, QString* error,
                         const LogSaveProgress& progress) {
    // The name always ends in ".csv". LogSaved is cleared, so the table is written even when it
    // was already saved under the old name.
    LogFileName = LogSaveAsName(chosen);
    LogSaved = false;
    return save(sep, error, progress);
}

bool LogRecorder::open(const QString& path, QString* error, const LogReadProgress& progress) {
    // Reads with the default options: ";" between columns, and unknown header names refuse the
    // file.
    return ReadLogCsvFile(m_table, path, error, progress);
}

int LogRecorder::deleteUp(int current) {
    // Returns -1 unless current is at least 2 and a row index. Example: 10 rows, current 4: rows
    // 0–3 go, 6 remain, and the current row is now 0.
    if (!m_table.isOpen() || current < 2 || current >= m_table.rowCount()) return -1;
    m_table.removeRows(0, current);
    return 0;
}

int LogRecorder::deleteDown(int current) {
    if (!m_table.isOpen() || current < 2 || current >= m_table.rowCount()) return -1;
    // Example: 10 rows, current 4: rows 5–9 go, and the result 4 is the current row, now the last
    // one.
    m_table.removeRows(current + 1, m_table.rowCount() - current - 1);
    return m_table.rowCount() - 1;
}

} // namespace kamet
