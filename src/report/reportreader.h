#pragma once
// Reads the records of an exchange report, from the raw file or from the zip archive that holds
// it, one at a time and in constant memory. A record that cannot be what the recorder writes
// (short header, impossible length, unknown code, cut off at the end) stops the reading with a
// message that names its offset.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

struct ReportRecord {
    qint64 offset = 0; // of the code byte, from the start of the raw stream
    uint8_t code = 0;
    int length = 0; // total, header included
    QByteArray payload;
};

// What a record says, in words; masks are those in force (from the last mask record) and are
// used to show the payload as the monitor meant it.
QString ReportRecordMeaning(const ReportRecord& r, uint8_t rxMask, uint8_t txMask);
// Upper-case hexadecimal bytes separated by blanks.
QString ReportHex(const QByteArray& bytes);

class ReportReader {
  public:
    ReportReader();
    ~ReportReader();
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // A raw report, or a zip archive whose entry entryName holds one.
    bool open(const QString& path, QString* error,
              const QString& entryName = QStringLiteral("bugreport"));
    // The same from bytes in memory (the fuzz target reads this way).
    bool openBytes(const QByteArray& bytes, QString* error,
                   const QString& entryName = QStringLiteral("bugreport"));
    // The next record: true with r filled; false at the end (error empty) or when the record is
    // damaged or the source cannot be read (error says why and where).
    bool next(ReportRecord& r, QString* error);

    // The masks of the last mask record read so far.
    uint8_t rxMask() const { return m_rxMask; }
    uint8_t txMask() const { return m_txMask; }
    bool fromArchive() const;

  private:
    void restart(); // a fresh source, no records read
    // Makes at least n bytes available from the current position unless the source ends first;
    // returns how many are available (negative: read error, in m_readError).
    qint64 fill(qint64 n);

    struct Source;
    std::unique_ptr<Source> m_src;
    QByteArray m_buf;
    qint64 m_pos = 0;    // in m_buf
    qint64 m_offset = 0; // of m_buf[m_pos] in the stream
    QString m_readError;
    uint8_t m_rxMask = 0;
    uint8_t m_txMask = 0;
    bool m_failed = false;
};
