#include "report/exchangereport.h"

#include "protocol/reportcodes.h"
#include "protocol/state.h"

#include "storage/safefile.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <zip.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "report/ziperror.h"

namespace {

// While an archive is packed its raw file is locked; the kernel drops the lock with the
// process, so a lock that can be taken means nobody is packing right now.
class PackLock {
  public:
    explicit PackLock(const QString& rawPath) {
#ifdef Q_OS_UNIX
        m_fd = ::open(QFile::encodeName(rawPath).constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) m_held = true;
#else
        Q_UNUSED(rawPath);
        m_held = true;
#endif
    }
    ~PackLock() {
#ifdef Q_OS_UNIX
        if (m_fd >= 0) ::close(m_fd);
#endif
    }
    PackLock(const PackLock&) = delete;
    PackLock& operator=(const PackLock&) = delete;
    // False when another process holds the lock (a missing raw file counts as free).
    bool free() const {
        return m_held || m_fd < 0;
    }

  private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace

int RemoveStalePackTemporaries(const QString& rawPath, const QString& archivePath) {
    const PackLock lock(rawPath);
    if (!lock.free()) return 0;
    // Nobody packs into this archive: whatever libzip left beside it is from a killed run.
    return kamet::removeStaleTemporaries(archivePath, 0, true);
}

bool PackReportFile(const QString& rawPath, const QString& archivePath, const QString& entryName,
                    QString* error) {
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    const QFileInfo raw(rawPath);
    if (!raw.isFile()) return fail(QStringLiteral("нет файла %1").arg(rawPath));
    // libzip reads an existing archive before writing: a FIFO or device there would block it.
    const kamet::PathKind kind = kamet::pathKind(archivePath);
    if (kind != kamet::PathKind::Missing && kind != kamet::PathKind::Regular)
        return fail(kamet::pathKindRefusal(kind));
    const PackLock lock(rawPath);

    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE, &code);
    if (!za) return fail(zipErrorText(code));

    auto failWithArchive = [&](zip_source_t* src) {
        const QString text = zipErrorText(zip_get_error(za));
        if (src) zip_source_free(src);
        zip_discard(za);
        return fail(text);
    };
    zip_source_t* src = zip_source_file(za, QFile::encodeName(rawPath).constData(), 0, -1);
    if (!src) return failWithArchive(nullptr);
    // The entry is stored under its bare name; an entry of that name from an earlier recording
    // is replaced, everything else in the archive stays.
    const zip_int64_t index =
        zip_file_add(za, entryName.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) return failWithArchive(src);
    if (zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) < 0)
        return failWithArchive(nullptr);
    // libzip writes a temporary file beside the archive and renames it over the old one only
    // when everything went through: a failure leaves the old archive as it was. A kill halfway
    // leaves the temporary file, which the next ReportInit removes.
    if (zip_close(za) < 0) return failWithArchive(nullptr);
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
    RemoveStalePackTemporaries(m_rawPath, m_archivePath);
}

void ExchangeReport::panel(const QString& text) {
    if (onPanelText) onPanelText(text);
}

bool ExchangeReport::ReportStart(QString* error) {
    if (!m_fileOpen) {
        if (m_file.isOpen()) m_file.close();
        // Unbuffered: every record is on disk as soon as it is written, so a crash of the
        // program keeps what led up to it, and a full disk shows at the record that failed.
        // The file is ours: a symbolic link or a device put in its place is refused.
        QString why;
        if (m_rawPath.isEmpty() || !kamet::createOwnFile(m_file, m_rawPath, &why)) {
            if (error)
                *error = m_rawPath.isEmpty() ? QStringLiteral("не задано имя файла отчета") : why;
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
        m_writeError = kamet::fileErrorText(m_file);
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
            r.error = kamet::fileErrorText(m_file);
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
