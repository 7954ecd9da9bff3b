/*
 * Lists the records of an exchange report and records a command's link traffic into one.
 * PrintReport reads records one by one and prints each with the masks read just before it.
 * CliReportRecording::start points the report at archive + ".raw" and at the archive, then
 * installs it as the engine's exchange recorder; finish removes it, stops the report and turns a
 * write or pack failure into an exit code.
 */
#include "app/cli/clireport.h"

#include "app/cli/climonitor.h"
#include "link/engine.h"
#include "report/reportreader.h"

#include <QFileInfo>

int PrintReport(const QString& path, QTextStream& out, QTextStream& err) {
    ReportReader reader;
    QString error;
    if (!reader.open(path, &error)) {
        err << error << '\n';
        return ExitFailed;
    }
    ReportRecord r;
    while (true) {
        // The masks before the record: a mask record explains itself.
        const uint8_t rx = reader.rxMask();
        const uint8_t tx = reader.txMask();
        // next() returns false both at the end and on a damaged record; a non-empty error after
        // the loop tells the damaged case apart.
        if (!reader.next(r, &error)) break;
        out << int(r.code) << '\t' << r.length << '\t' << ReportHex(r.payload) << '\t'
            << ReportRecordMeaning(r, rx, tx) << '\n';
    }
    out.flush();
    if (!error.isEmpty()) {
        err << path << ": " << error << '\n';
        return ExitFailed;
    }
    return ExitOk;
}

bool CliReportRecording::start(KametEngine& engine, const QString& archive, QTextStream& err) {
    const QString zip = QFileInfo(archive).absoluteFilePath();
    m_report.ReportInit(zip + QStringLiteral(".raw"), zip);
    m_report.SetMaskSource(&engine.protocolState());
    QString why;
    if (!m_report.ReportStart(&why)) {
        err << "Ошибка создания файла \"" << zip << "\": " << why << '\n';
        return false;
    }
    m_engine = &engine;
    // The recorder is installed only after ReportStart succeeded, so a failed start leaves the
    // engine unrecorded and finish returns rc untouched.
    engine.setExchangeRecorder(&m_report);
    return true;
}

int CliReportRecording::finish(int rc, QTextStream& err) {
    // Clearing m_engine below also makes a second finish a no-op that returns rc.
    if (!m_engine) return rc;
    m_engine->setExchangeRecorder(nullptr);
    m_engine = nullptr;
    using Outcome = ExchangeReport::StopResult::Outcome;
    const ExchangeReport::StopResult r = m_report.ReportStop();
    switch (r.outcome) {
    case Outcome::Packed:
        err << "Создан файл: " << m_report.ArchivePath() << '\n';
        return rc;
    case Outcome::PackFailed:
        err << "Ошибка записи в файл \"" << m_report.ArchivePath() << "\": " << r.error
            << "\nЗаписи обмена сохранены в файле " << m_report.RawPath() << '\n';
        break;
    case Outcome::WriteFailed:
        err << "Запись отчета прервана: " << r.error << "\nЗаписанное до ошибки осталось в файле "
            << m_report.RawPath() << '\n';
        break;
    case Outcome::Nothing:
        return rc;
    }
    // A failure only replaces success: rc ExitOk with PackFailed becomes ExitFailed, while rc
    // ExitTooMany stays 2.
    return rc == ExitOk ? ExitFailed : rc;
}
