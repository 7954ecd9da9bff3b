/*
 * Parses kamet-cli's log options and records one stream with the monitor's recorder.
 * ReadLogOptions checks every value before anything is streamed, reporting the first error on err.
 * CliLog::start prepares the columns, starts the clock, latches recording at the interval and
 * registers a LogFeed on the session's frames; stop only unlatches, and finish drops the feed,
 * then writes the CSV with the chosen separators. finish without start writes nothing and
 * succeeds.
 */
#include "app/cli/clilog.h"

#include "protocol/session.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

const QString kLog = QStringLiteral("log");
const QString kInterval = QStringLiteral("interval");
const QString kColSep = QStringLiteral("col-sep");
const QString kDecSep = QStringLiteral("dec-sep");

} // namespace

void AddLogOptions(QCommandLineParser& parser) {
    parser.addOptions({
        {kLog, QStringLiteral("stream: записать протокол в CSV-файл (пишется по окончании потока)"),
         QStringLiteral("file")},
        {kInterval,
         QStringLiteral("stream --log: интервал записи, мс (1000; 100 и меньше - каждый кадр)"),
         QStringLiteral("ms")},
        {kColSep, QStringLiteral("stream --log: разделитель списка (;)"), QStringLiteral("c")},
        {kDecSep, QStringLiteral("stream --log: разделитель целой и дробной части (,)"),
         QStringLiteral("c")},
    });
}

bool ReadLogOptions(const QCommandLineParser& parser, CliLogOptions& o, QTextStream& err) {
    const bool any = parser.isSet(kInterval) || parser.isSet(kColSep) || parser.isSet(kDecSep);
    if (!parser.isSet(kLog)) {
        if (any) err << "--interval, --col-sep и --dec-sep действуют только вместе с --log\n";
        // With no --log, any of the other three is a usage error; with none of them, o stays
        // untouched and its empty file means no log.
        return !any;
    }
    o.file = parser.value(kLog);
    if (o.file.trimmed().isEmpty()) {
        err << "Укажите файл протокола: --log FILE\n";
        return false;
    }
    // Checked now rather than after an hour of recording.
    const QFileInfo info(o.file);
    if (info.isDir()) {
        err << "Файл протокола " << o.file << " - это каталог\n";
        return false;
    }
    // The file's folder must already exist and be writable: "out/a.csv" fails when there is no
    // "out" folder, instead of after the stream.
    const QFileInfo dir(info.absolutePath());
    if (!dir.isDir() || !dir.isWritable()) {
        err << "Нельзя записать протокол в каталог " << info.absolutePath() << '\n';
        return false;
    }
    if (parser.isSet(kInterval)) {
        bool ok = false;
        o.interval = parser.value(kInterval).toInt(&ok);
        // "0", "-5" and "abc" are refused; "50" is accepted, since any interval of 100 or less
        // logs every frame.
        if (!ok || o.interval < 1) {
            err << "Неверный интервал протокола: " << parser.value(kInterval) << '\n';
            return false;
        }
    }
    for (auto [name, target] : {std::pair{kColSep, &o.colSep}, std::pair{kDecSep, &o.decSep}}) {
        if (!parser.isSet(name)) continue;
        const QString v = parser.value(name);
        // "--col-sep ;;" and an empty value are both refused: a separator is exactly one
        // character.
        if (v.size() != 1) {
            err << "--" << name << ": нужен ровно один символ\n";
            return false;
        }
        *target = v;
    }
    return true;
}

CliLog::CliLog(KametSession& s, const CliLogOptions& o) : m_s(s), m_o(o), m_rec(s) {}

void CliLog::start(const std::vector<TTypeIOPanel>& kinds) {
    m_rec.prepareColumns(kinds, m_o.file);
    m_rec.startClock();
    m_rec.latch(true, uint32_t(m_o.interval));
    m_feed = std::make_unique<LogFeed>(m_s.frames, m_rec);
}

bool CliLog::finish(QTextStream& err) {
    if (!m_feed) return true;
    // The feed is dropped before saving, so no frame can add a row to the table while it is
    // written.
    m_feed.reset();
    m_rec.LatchedOn = false;
    // An empty log is reported but not a failure: the run still ends with success and no file is
    // made.
    if (m_rec.table().rowCount() == 0) {
        err << "Протокол пуст: файл " << m_o.file << " не записан\n";
        err.flush();
        return true;
    }
    QString error;
    if (!m_rec.save(kamet::LogSeparators::fromSettings(m_o.colSep, m_o.decSep), &error)) {
        err << error << '\n';
        err.flush();
        return false;
    }
    return true;
}
