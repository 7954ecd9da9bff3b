/*
 * Reads the exchange report's records back, from a raw file or from a zip entry, on disk or in
 * memory. Source hides where the bytes come from, fill buffers them, and next cuts one record at a
 * time. Each record is a code byte and a length byte XORed with the code, followed by the payload.
 * The payload size is checked per code before the body is read. Mask records update the masks that
 * ReportRecordMeaning uses to show unmasked bytes. After a damaged record or a read error, next
 * keeps returning false until open or openBytes starts over.
 */
#include "report/reportreader.h"

#include "protocol/commands.h"
#include "protocol/reportcodes.h"

#include <QBuffer>
#include <QFile>
#include <zip.h>

#include "report/ziperror.h"

namespace {

// XORs each byte with the mask; a mask of 0 gives an unchanged copy.
QByteArray unmasked(const QByteArray& bytes, uint8_t mask) {
    QByteArray out = bytes;
    for (char& c : out)
        c = char(uint8_t(c) ^ mask);
    return out;
}

// Payload sizes a record of each code can have, as the recorder writes them.
bool payloadFits(uint8_t code, int n, QString* why) {
    // why is written without a check; the only caller passes a string.
    auto bad = [why](const QString& text) {
        *why = text;
        return false;
    };
    switch (code) {
    case cmdIdentify:
    case cmdCommandTable:
    case cmdPassThrough:
    case cmdLineMode:
        // A frame is at most 256 bytes, four of them header.
        if (n > 252)
            return bad(QStringLiteral("кадр команды %1 не может нести %2 байт").arg(code).arg(n));
        return true;
    case recRxChunk:
        if (n < 1) return bad(QStringLiteral("запись приёма без байтов"));
        return true;
    // The recorder cuts long chunks to RecordMaxPayload, so such a record must carry exactly that
    // many bytes.
    case recRxChunkLong:
        if (n != RecordMaxPayload)
            return bad(
                QStringLiteral("запись приёма более 256 байт должна нести %1 байта, а несёт %2")
                    .arg(RecordMaxPayload)
                    .arg(n));
        return true;
    // The receive mask comes first, then the transmit mask, in the order ReportLinkState writes
    // them.
    case recMasks:
        if (n != 2)
            return bad(QStringLiteral("запись масок должна нести 2 байта, а несёт %1").arg(n));
        return true;
    case recConnectBegin:
    case recCodeUnknown:
    case recEcuSilent:
        if (n != 0)
            return bad(QStringLiteral("запись события %1 не несёт данных, а здесь %2 байт")
                           .arg(code)
                           .arg(n));
        return true;
    default:
        return bad(QStringLiteral("неизвестный код записи %1").arg(code));
    }
}

} // namespace

// Uppercase hex pairs separated by spaces: the bytes 0x0A 0xFF give "0A FF".
QString ReportHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString ReportRecordMeaning(const ReportRecord& r, uint8_t rxMask, uint8_t txMask) {
    auto withTx = [&](const QString& text) {
        // Sent records with no payload get no unmasked part.
        if (txMask == 0 || r.payload.isEmpty()) return text;
        return text + QStringLiteral("; без маски: ") + ReportHex(unmasked(r.payload, txMask));
    };
    auto withRx = [&](const QString& text) {
        if (rxMask == 0) return text;
        return text + QStringLiteral("; без маски: ") + ReportHex(unmasked(r.payload, rxMask));
    };
    switch (r.code) {
    case cmdIdentify:
        return withTx(QStringLiteral("передано: команда 1, запрос идентификации адаптера"));
    case cmdCommandTable:
        return withTx(QStringLiteral("передано: команда 2, запрос таблицы команд"));
    case cmdPassThrough:
        return withTx(QStringLiteral("передано: команда 3, байты для ЭБУ"));
    case cmdLineMode:
        return withTx(QStringLiteral("передано: команда 4, режим линии"));
    case recRxChunk:
        return withRx(QStringLiteral("принято байт: %1").arg(r.payload.size()));
    case recRxChunkLong:
        return withRx(
            QStringLiteral("принято более 256 байт, записаны первые %1").arg(r.payload.size()));
    case recMasks:
        // The receive mask is shown first, then the transmit mask, matching the payload order.
        if (r.payload.size() == 2)
            return QStringLiteral("маски: приём %1, передача %2")
                .arg(ReportHex(r.payload.left(1)), ReportHex(r.payload.mid(1, 1)));
        return QStringLiteral("маски");
    case recConnectBegin:
        return QStringLiteral("начало подключения");
    case recCodeUnknown:
        return QStringLiteral("не определен код (таблица команд адаптера)");
    case recEcuSilent:
        return QStringLiteral("ЭБУ не ответил на опрос");
    default:
        return QStringLiteral("неизвестная запись");
    }
}

struct ReportReader::Source {
    QFile file;
    QBuffer memory;         // openBytes
    // Points at file by default; openBytes points it at the in-memory buffer.
    QIODevice* raw = &file; // the raw records when not from an archive
    zip_t* archive = nullptr;
    zip_file_t* entry = nullptr;
    // The entry is closed before the archive it was opened from is discarded.
    ~Source() {
        if (entry) zip_fclose(entry);
        if (archive) zip_discard(archive);
    }
    // Reads up to n bytes; 0 at the end, negative on a failure (why in error).
    qint64 read(char* to, qint64 n, QString& error) {
        // A zip entry, when set, takes precedence over raw.
        if (entry) {
            const zip_int64_t got = zip_fread(entry, to, zip_uint64_t(n));
            if (got < 0) error = zipErrorText(zip_file_get_error(entry));
            return got;
        }
        const qint64 got = raw->read(to, n);
        // File errors are worded through fileErrorText; the memory buffer uses its own
        // errorString.
        if (got < 0) error = raw == &file ? kamet::fileErrorText(file) : raw->errorString();
        return got;
    }
};

ReportReader::ReportReader() = default;
ReportReader::~ReportReader() = default;

bool ReportReader::fromArchive() const {
    return m_src && m_src->entry;
}

// A fresh Source drops the handles of the previous one. Offsets, masks and the failure flag are
// reset, so one reader can be opened again.
void ReportReader::restart() {
    m_src = std::make_unique<Source>();
    m_buf.clear();
    m_pos = m_offset = 0;
    m_rxMask = m_txMask = 0;
    m_failed = false;
}

bool ReportReader::open(const QString& path, QString* error, const QString& entryName) {
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    restart();
    // Only a regular file: a FIFO or a device would block the read or never end.
    QString why;
    if (kamet::openRegularFile(m_src->file, path, &why) != kamet::OpenResult::Opened)
        return fail(QStringLiteral("Не удалось открыть %1: %2").arg(path, why));
    // peek does not consume bytes, so a raw report is then read from byte 0.
    const QByteArray magic = m_src->file.peek(4);
    // A raw report never starts with "PK": 80 is no record code.
    if (!magic.startsWith("PK")) return true;

    // The file handle is closed and libzip reopens the archive by its path.
    m_src->file.close();
    int code = 0;
    m_src->archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!m_src->archive)
        return fail(
            QStringLiteral("Не удалось открыть архив %1: %2").arg(path, zipErrorText(code)));
    m_src->entry = zip_fopen(m_src->archive, entryName.toUtf8().constData(), 0);
    if (!m_src->entry)
        return fail(QStringLiteral("В архиве %1 нет отчета \"%2\": %3")
                        .arg(path, entryName, zipErrorText(zip_get_error(m_src->archive))));
    return true;
}

bool ReportReader::openBytes(const QByteArray& bytes, QString* error, const QString& entryName) {
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    restart();
    if (!bytes.startsWith("PK")) {
        m_src->memory.setData(bytes);
        m_src->memory.open(QIODevice::ReadOnly);
        m_src->raw = &m_src->memory;
        return true;
    }
    // The buffer source is created with a free flag of 0, so libzip reads the bytes in place. The
    // memory buffer keeps them alive for as long as Source lives.
    m_src->memory.setData(bytes); // the archive reads the bytes where they are
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(m_src->memory.data().constData(),
                                                 zip_uint64_t(bytes.size()), 0, &ze);
    // On success the archive owns src; on failure src is freed below.
    if (src) m_src->archive = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!m_src->archive) {
        const int code = zip_error_code_zip(&ze);
        if (src) zip_source_free(src);
        zip_error_fini(&ze);
        return fail(QStringLiteral("Не удалось открыть архив: %1").arg(zipErrorText(code)));
    }
    zip_error_fini(&ze);
    m_src->entry = zip_fopen(m_src->archive, entryName.toUtf8().constData(), 0);
    if (!m_src->entry)
        return fail(QStringLiteral("В архиве нет отчета \"%1\": %2")
                        .arg(entryName, QString::fromLocal8Bit(zip_strerror(m_src->archive))));
    return true;
}

// Reads 16 KiB chunks until n bytes past m_pos are buffered or the source ends. Returns the
// available count, which can be below n at the end, or -1 with m_readError set. Once at least half
// the buffer is consumed, it is compacted: with 32768 bytes and m_pos at 20000, the first 20000
// bytes go.
qint64 ReportReader::fill(qint64 n) {
    if (m_pos > 0 && m_pos >= m_buf.size() / 2) {
        m_buf.remove(0, m_pos);
        m_pos = 0;
    }
    while (m_buf.size() - m_pos < n) {
        char chunk[16384];
        const qint64 got = m_src->read(chunk, sizeof chunk, m_readError);
        if (got < 0) return -1;
        if (got == 0) break;
        m_buf.append(chunk, got);
    }
    return m_buf.size() - m_pos;
}

bool ReportReader::next(ReportRecord& r, QString* error) {
    auto damaged = [&](qint64 at, const QString& why) {
        m_failed = true;
        if (error)
            *error = QStringLiteral("Повреждена запись по смещению %1 (0x%2): %3")
                         .arg(at)
                         .arg(QString::number(at, 16).toUpper(), why);
        return false;
    };
    if (error) error->clear();
    // A failed reader stays failed until it is reopened.
    if (!m_src || m_failed) return false;
    qint64 have = fill(2);
    if (have < 0) {
        m_failed = true;
        if (error)
            *error =
                QStringLiteral("Ошибка чтения по смещению %1: %2").arg(m_offset).arg(m_readError);
        return false;
    }
    // A clean end is reported only at a record boundary.
    if (have == 0) return false;
    const qint64 at = m_offset;
    if (have < 2) return damaged(at, QStringLiteral("файл обрывается внутри заголовка записи"));
    const uint8_t code = uint8_t(m_buf[m_pos]);
    // The length counts the whole record, header included. A code byte 0x03 with a second byte
    // 0x05 gives a length of 6, which is four payload bytes.
    const int length = uint8_t(m_buf[m_pos + 1]) ^ code;
    if (length < 2)
        return damaged(at,
                       QStringLiteral("длина %1 меньше заголовка (код %2)").arg(length).arg(code));
    QString why;
    // A garbled length is caught here, before the body is read.
    if (!payloadFits(code, length - 2, &why)) return damaged(at, why);
    have = fill(length);
    if (have < 0) {
        m_failed = true;
        if (error)
            *error = QStringLiteral("Ошибка чтения по смещению %1: %2").arg(at).arg(m_readError);
        return false;
    }
    if (have < length)
        return damaged(at, QStringLiteral("запись длиной %1 байт обрезана, в файле осталось %2")
                               .arg(length)
                               .arg(have));
    // offset is the record's start within the record stream, not within the archive.
    r.offset = at;
    r.code = code;
    r.length = length;
    r.payload = m_buf.mid(m_pos + 2, length - 2);
    m_pos += length;
    m_offset += length;
    // Records read after this one are shown under these masks.
    if (code == recMasks) {
        m_rxMask = uint8_t(r.payload[0]);
        m_txMask = uint8_t(r.payload[1]);
    }
    return true;
}
