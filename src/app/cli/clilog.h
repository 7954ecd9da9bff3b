#pragma once
// kamet-cli's data log: stream --log FILE records the streamed parameters with the monitor's own
// recorder and writes the CSV file when the stream ends, however it ends.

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
    // At the stream's start, with the columns in output order.
    void start(const std::vector<TTypeIOPanel>& kinds);
    // After every decoded frame.
    void frameDecoded();
    // Writes the file; false after saying why on err.
    bool finish(QTextStream& err);
    int rows() const { return m_rec.table().rowCount(); }

  private:
    KametSession& m_s;
    CliLogOptions m_o;
    kamet::LogRecorder m_rec;
    bool m_started = false;
};
