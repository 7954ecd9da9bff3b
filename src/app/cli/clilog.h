#pragma once
// kamet-cli's data log: stream --log FILE records the streamed parameters with the monitor's own
// recorder, paced by the window's own log feed, and writes the CSV file when the stream ends,
// however it ends.

#include "datalog/core/logrecorder.h"

#include <QString>
#include <QTextStream>
#include <memory>

class QCommandLineParser;
class KametSession;

struct CliLogOptions {
    QString file; // empty: no log
    int interval = 1000;
    QString colSep = QStringLiteral(";");
    QString decSep = QStringLiteral(",");
};

// --log, --interval, --col-sep, --dec-sep
void AddLogOptions(QCommandLineParser& parser);
// False (after saying why on err) for a usage error.
bool ReadLogOptions(const QCommandLineParser& parser, CliLogOptions& o, QTextStream& err);

class CliLog {
  public:
    CliLog(KametSession& s, const CliLogOptions& o);
    // At the stream's start, with the columns in output order: from then on the frame processor
    // feeds the log.
    void start(const std::vector<TTypeIOPanel>& kinds);
    // No more rows, from the next frame on (the frame count asked for is reached).
    void stop() { m_rec.LatchedOn = false; }
    // Writes the file; false after saying why on err.
    bool finish(QTextStream& err);
    int rows() const { return m_rec.table().rowCount(); }

  private:
    KametSession& m_s;
    CliLogOptions m_o;
    kamet::LogRecorder m_rec;
    std::unique_ptr<LogFeed> m_feed; // registered from start() to finish()
};
