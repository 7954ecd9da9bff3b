#pragma once
// The exchange report in kamet-cli: "--report FILE.zip" records any command's link traffic into
// a zip archive, "report FILE" prints the records of a raw report or of such an archive.

#include "report/exchangereport.h"

#include <QTextStream>

class KametEngine;

// One record a line: code, total length, payload in hexadecimal, meaning (tab-separated).
// Returns an exit code; a damaged record ends the listing with its offset on err.
int PrintReport(const QString& path, QTextStream& out, QTextStream& err);

class CliReportRecording {
  public:
    // The records go to archive + ".raw" while the command runs and are packed at finish.
    bool start(KametEngine& engine, const QString& archive, QTextStream& err);
    // Packs the recording; returns rc, or a failure code when the command went well but the
    // archive could not be written.
    int finish(int rc, QTextStream& err);

  private:
    ExchangeReport m_report;
    KametEngine* m_engine = nullptr;
};
