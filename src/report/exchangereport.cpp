#include "report/exchangereport.h"

#include "protocol/reportcodes.h"
#include "protocol/state.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <zip.h>

#include "report/ziperror.h"

namespace {} // namespace

bool PackReportFile(const QString& rawPath, const QString& archivePath, const QString& entryName,
                    QString* error) {
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    const QFileInfo raw(rawPath);
    if (!raw.isFile()) return fail(QStringLiteral("нет файла %1").arg(rawPath));

    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE, &code);
    if (!za) return fail(zipErrorText(code));

    zip_source_t* src = zip_source_file(za, QFile::encodeName(rawPath).constData(), 0, -1);
    if (!src) {
        const QString text = QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        return fail(text);
    }
    // The entry is stored under its bare name; an entry of that name from an earlier recording
    // is replaced, everything else in the archive stays.
    const zip_int64_t index =
        zip_file_add(za, entryName.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        const QString text = QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        return fail(text);
    }
    if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) < 0) {
        const QString text = QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        return fail(text);
    }
    // libzip writes a temporary file beside the archive and renames it over the old one only
    // when everything went through: a failure leaves the old archive as it was.
    if (zip_close(za) < 0) {
        const QString text = QString::fromLocal8Bit(zip_strerror(za));
        zip_discard(za);
        return fail(text);
    }
    return true;
}

ExchangeReport::~ExchangeReport() {
    if (m_file.isOpen()) m_file.close();
}

void ExchangeReport::ReportInit(const QString& rawPath, const QString& archivePath,
                                const QString& entryName) {
    m_rawPath = rawPath;
    m_archivePath = archivePath.isEmpty() ? rawPath + QStringLiteral(".zip") : archivePath;
    m_entryName = entryName.isEmpty() ? QFileInfo(rawPath).fileName() : entryName;
    m_recording = false;
    m_fileOpen = false;
    m_writeFailed = false;
}

void ExchangeReport::panel(const QString& text) {
    if (onPanelText) onPanelText(text);
}

bool ExchangeReport::ReportStart(QString* error) {
    if (!m_fileOpen) {
        if (m_file.isOpen()) m_file.close();
        m_file.setFileName(m_rawPath);
        // Unbuffered: every record is on disk as soon as it is written, so a crash of the
        // program keeps what led up to it, and a full disk shows at the record that failed.
        if (m_rawPath.isEmpty() ||
            !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            if (error)
                *error = m_rawPath.isEmpty() ? QStringLiteral("не задано имя файла отчета")
                                             : m_file.errorString();
            m_recording = false;
            m_fileOpen = false;
            return false;
        }
        m_fileOpen = true;
        m_writeFailed = false;
        m_writeError.clear();
        panel(QStringLiteral("BUGREPORT"));
    }
    m_byteTotal = 0;
    m_recording = true;
    ReportLinkState(m_proto ? m_proto->TxMask : 0, m_proto ? m_proto->RxMask : 0);
    return true;
}

void ExchangeReport::write(int n) {
    if (!m_recording || n <= 0) return;
    m_record[1] = uint8_t(n ^ m_record[0]);
    const qint64 written = m_file.write(reinterpret_cast<const char*>(m_record.data()), n);
    if (written != n) {
        // Nothing is shown while the link runs; the stop tells what became of the file.
        m_writeError = m_file.errorString();
        m_writeFailed = true;
        m_recording = false;
        m_fileOpen = false;
        m_file.close();
        return;
    }
    m_byteTotal += n;
    panel(QString::number(m_byteTotal));
}

void ExchangeReport::ReportWrite(int code, const QByteArray& payload) {
    if (!m_recording) return;
    const int len = std::min<int>(int(payload.size()), RecordMaxPayload);
    m_record[0] = uint8_t(code);
    if (len > 0) std::memcpy(&m_record[2], payload.constData(), size_t(len));
    write(len + 2);
}

void ExchangeReport::ReportLinkState(uint8_t txMask, uint8_t rxMask) {
    if (!m_recording) return;
    m_record[0] = recMasks;
    m_record[2] = rxMask;
    m_record[3] = txMask;
    write(4);
}

ExchangeReport::StopResult ExchangeReport::ReportStop() {
    StopResult r;
    m_recording = false;
    if (m_fileOpen) {
        m_file.close();
        QString why;
        if (m_file.error() != QFileDevice::NoError) {
            r.outcome = StopResult::Outcome::PackFailed;
            r.error = m_file.errorString();
        } else if (PackReportFile(m_rawPath, m_archivePath, m_entryName, &why)) {
            QFile::remove(m_rawPath);
            r.outcome = StopResult::Outcome::Packed;
        } else {
            r.outcome = StopResult::Outcome::PackFailed;
            r.error = why;
        }
    } else if (m_writeFailed) {
        r.outcome = StopResult::Outcome::WriteFailed;
        r.error = m_writeError;
        m_writeFailed = false;
    }
    m_fileOpen = false;
    panel(QString());
    return r;
}
