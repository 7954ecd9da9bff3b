/*
 * Reads a saved log back for replay and puts its rows into the session's catalogue. ReadReplayLog
 * checks the header, takes the separator from it and picks the profile whose captions match the
 * most header names. It then builds one column per known parameter, leaves the cell parsing to
 * ReadLogCsvFile, and turns the timer column into a time axis that never decreases. rowAt maps a
 * replay position onto that axis, and ApplyReplayRow writes one row into the ECU items. The
 * caller's log is only replaced when the whole read succeeds.
 */
#include "datalog/core/logreplay.h"

#include "datalog/core/logrecorder.h"
#include "protocol/decode.h"
#include "protocol/session.h"
#include "storage/cp1251.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace kamet {

namespace {

// Milliseconds in a day, used to undo the 24-hour wrap of the timer column.
constexpr int64_t kDayMs = 86'400'000;

// Integer cells of these kinds go through DecodeGroupRegister instead of being stored as the
// item's value.
bool isGroupRegister(int kind) {
    switch (kind) {
    case tio_0x13:
    case tio_0x1E:
    case tio_0x1F:
    case tio_0x21:
    case tio_AT__0x8:
    case tio_AT__0x9:
    case tio_AT__0xA:
        return true;
    default:
        return false;
    }
}

// The lever's register value for the text the decoder shows.
int leverCode(const QString& text) {
    // Any other text, an empty one included, gives 0.
    if (text == QLatin1String("D")) return 0x80;
    if (text == QLatin1String("2")) return 0x81;
    if (text == QLatin1String("1")) return 0x82;
    if (text == QLatin1String("N-P")) return 0x83;
    if (text == QLatin1String("R")) return 0x87;
    return 0;
}

// The kind whose caption is name among the parameters of profile; tio_None when none.
TTypeIOPanel kindByCaption(const TECU& ecu, const QString& name) {
    // Kind 0 is skipped. The first kind in the profile with that caption wins.
    for (int kind = 1; kind < KindCount; ++kind) {
        const TECUItem* item = ecu.Item(TTypeIOPanel(kind));
        if (ecu.InProfile(item) && item->GetCaption() == name) return TTypeIOPanel(kind);
    }
    return tio_None;
}

} // namespace

// upper_bound finds the first time after ms, and the row before it is the answer. With times {0,
// 500, 1000}, ms 700 gives 1, ms 1000 gives 2, and ms -5 gives 0.
int ReplayLog::rowAt(int64_t ms) const {
    const auto it = std::upper_bound(times.begin(), times.end(), ms);
    return it == times.begin() ? 0 : int(it - times.begin()) - 1;
}

bool ReadReplayLog(const QString& path, ReplayLog& log, uint8_t preferredProfile, QString* error,
                   const LogReadProgress& progress) {
    // Every refusal happens before log is assigned, so a refused file leaves the caller's log as
    // it was.
    const auto refuse = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QFileInfo info(path);
    if (!info.exists()) return refuse(QStringLiteral("Файл %1 не найден").arg(path));
    if (!info.isFile()) return refuse(QStringLiteral("%1 не является обычным файлом").arg(path));

    // The header tells the column separator: the character right after "Таймер".
    QByteArray head;
    {
        // Only the header line is read here. The file is closed at the end of the block, before
        // ReadLogCsvFile opens it again.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return refuse(
                QStringLiteral("Не удалось открыть файл %1 (%2)").arg(path, f.errorString()));
        head = f.readLine(64 * 1024);
    }
    // With CR and LF stripped, a header that holds only the timer name has exactly the timer's
    // size, and ';' is kept.
    while (head.endsWith('\n') || head.endsWith('\r'))
        head.chop(1);
    // The header is compared as cp1251 bytes, the encoding the log is stored in.
    const QByteArray timer = toCp1251(QStringLiteral("Таймер"));
    if (!head.startsWith(timer))
        return refuse(QStringLiteral("Это не протокол: заголовок не начинается с поля «Таймер»"));
    char sep = ';';
    if (head.size() > timer.size()) {
        sep = head.at(timer.size());
        // The timer's own ":" or a quote cannot separate columns that can be told apart again.
        if (sep == ':' || sep == '"' || QChar::fromLatin1(sep).isLetterOrNumber())
            return refuse(QStringLiteral("Заголовок протокола поврежден: «%1»")
                              .arg(fromCp1251(head.left(60))));
    }

    // The ECU the columns belong to: the one preferred unless another knows more of them.
    const QList<QByteArray> names = head.split(sep);
    // Counts how many header names, the first one included, are captions of parameters in the
    // given profile.
    const auto known = [&](uint8_t profile) {
        TECU ecu;
        ecu.SetProfile(profile);
        int n = 0;
        for (const QByteArray& name : names)
            n += kindByCaption(ecu, fromCp1251(name)) != tio_None;
        return n;
    };
    uint8_t profile = preferredProfile;
    int best = known(profile);
    // The preferred profile is only replaced by a strictly better count. Preferred 5 and AT 7
    // gives AT; on a tie the earlier one stays.
    for (uint8_t p : {ProfileDefault, ProfileKA24E, ProfileAT}) {
        if (const int n = known(p); n > best) {
            best = n;
            profile = p;
        }
    }
    if (best == 0) return refuse(QStringLiteral("В протоколе нет ни одного известного параметра"));

    TECU ecu;
    ecu.SetProfile(profile);
    std::vector<LogColumn> columns;
    {
        // The timer column goes through the same definition parser as a recorded log, so it gets
        // the Timer type and tag 0.
        LogTable defs; // the timer column as the recorder makes it
        defs.setColumnDefinition(QStringLiteral("Таймер:$12"));
        columns = defs.columns();
    }
    // Skips the timer name. Unknown names and a caption seen a second time get no column, and
    // skipUnknown lets the reader pass over them.
    for (const QByteArray& raw : names.mid(1)) {
        const TTypeIOPanel kind = kindByCaption(ecu, fromCp1251(raw));
        if (kind == tio_None) continue;
        if (std::any_of(columns.begin(), columns.end(),
                        [kind](const LogColumn& c) { return c.tag == int(kind); }))
            continue; // given twice: the reader skips the second
        columns.push_back(LogColumnFor(*ecu.Item(kind)));
    }

    ReplayLog read;
    read.table.setColumns(std::move(columns));
    read.profile = profile;
    read.colSep = sep;
    QString why;
    LogReadOptions options;
    options.colSep = sep;
    options.skipUnknown = true;
    if (!ReadLogCsvFile(read.table, path, options, &why, progress, 1 << 20, &read.skipped))
        return refuse(why);
    // A file with a valid header but no data row is refused.
    if (read.table.rowCount() == 0)
        return refuse(QStringLiteral("В протоколе нет ни одной строки"));

    // Hours are written modulo 24: a time that falls back by more than half a day went past
    // midnight of the recording. A small step back (a row dated back for a backlog) stays put.
    const int rows = read.table.rowCount();
    const int cols = read.table.columnCount();
    read.times.resize(size_t(rows));
    int64_t days = 0;
    int64_t last = 0;
    // An empty timer cell repeats the previous time. Example: last 86,399,000 (23:59:59:000), then
    // a cell of 500 falls more than half a day back, so days becomes 1 and t becomes 86,400,500.
    // Last 5000 followed by 4900 stays at 5000 because of std::max.
    for (int r = 0; r < rows; ++r) {
        const uint64_t* row = read.table.row(r);
        int64_t t = last;
        if (row[0] != LogTable::Null) {
            t = int64_t(LogTable::toInt(row[0])) + days * kDayMs;
            if (t < last - kDayMs / 2) {
                ++days;
                t += kDayMs;
            }
            t = std::max(t, last);
        }
        read.times[size_t(r)] = t;
        last = t;
        // A row counts as short when its last column is empty.
        if (cols > 1 && row[cols - 1] == LogTable::Null) ++read.shortRows;
    }
    log = std::move(read);
    return true;
}

// Column 0, the timer, is never applied. Empty cells and kinds the ECU has no item for leave their
// parameters unchanged.
void ApplyReplayRow(const ReplayLog& log, int r, KametSession& s) {
    const LogTable& table = log.table;
    if (r < 0 || r >= table.rowCount()) return;
    const uint64_t* row = table.row(r);
    const auto& cols = table.columns();
    TECU& ecu = s.ecu;
    for (size_t c = 1; c < cols.size(); ++c) {
        const uint64_t cell = row[c];
        if (cell == LogTable::Null) continue;
        const int kind = cols[c].tag;
        TECUItem* item = ecu.FindByKind(TTypeIOPanel(kind));
        if (!item) continue;
        switch (cols[c].type) {
        case LogColumnType::Integer: {
            const int64_t v = LogTable::toInt(cell);
            if (isGroupRegister(kind)) {
                DecodeGroupRegister(s, kind, uint8_t(v));
                break;
            }
            // The value text is rebuilt only when the value changed or the item has not been
            // decoded yet.
            if (item->IntValue != v || !item->Decoded) {
                item->IntValue = int32_t(v);
                item->ValueText = QString::number(v);
            }
            break;
        }
        case LogColumnType::Real: {
            const double v = LogTable::toReal(cell);
            if (item->RealValue != v || !item->Decoded) {
                item->RealValue = v;
                item->ValueText = FormatFixed(v, ValueTextDecimals(kind));
            }
            break;
        }
        case LogColumnType::Boolean: {
            const bool v = LogTable::toBool(cell);
            // A flip of a bit whose group is the tio_AT__0x8 item is counted in AtSwitchChanges.
            if (item->BitValue != v && ecu.GroupOf(item->Kind) == ecu.Item(tio_AT__0x8))
                ++s.frames.AtSwitchChanges;
            item->BitValue = v;
            break;
        }
        case LogColumnType::Text:
        case LogColumnType::Timer: {
            // Text cells carry pool indices. Unless the text is unchanged on an item that is
            // already decoded, IntValue is taken from it too: a lever code for tio_AT_LVR,
            // otherwise toInt, which gives 0 for non-numeric text.
            const QString& text = table.text(cell);
            if (item->ValueText == text && item->Decoded) break;
            item->ValueText = text;
            item->IntValue = kind == tio_AT_LVR ? leverCode(text) : text.toInt();
            break;
        }
        }
        // Every applied cell marks its item as decoded, booleans and group registers included.
        item->Decoded = true;
    }
}

// Negative values count as 0, and hours keep counting past 24: 90,061,000 ms gives "25:01:01".
QString FormatReplayTime(int64_t ms) {
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kamet
