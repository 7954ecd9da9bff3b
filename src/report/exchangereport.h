#pragma once
// The exchange report: while recording, every frame sent, every chunk of bytes received and a
// few connect events become records of a raw file; stopping packs that file into a zip archive
// and removes it. The report never stalls the link: a write failure only ends the recording.

#include "protocol/seams.h"

#include <QFile>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

struct ProtocolState;

class ExchangeReport final : public IExchangeRecorder {
  public:
    // How a stop ended.
    struct StopResult {
        enum class Outcome {
            Nothing,     // no raw file was open: nothing to pack
            Packed,      // the archive holds the recording, the raw file is gone
            PackFailed,  // the archive could not be written; the raw file is kept
            WriteFailed, // the recording broke off at a write error; the raw file is kept
        };
        Outcome outcome = Outcome::Nothing;
        QString error; // why, for PackFailed and WriteFailed
    };

    ExchangeReport() = default;
    ~ExchangeReport() override;
    ExchangeReport(const ExchangeReport&) = delete;
    ExchangeReport& operator=(const ExchangeReport&) = delete;

    // rawPath: the raw file; the archive is rawPath + ".zip" unless given. The recording is
    // stored in the archive under entryName. Temporary files of a packing that was killed are
    // removed here.
    void ReportInit(const QString& rawPath, const QString& archivePath = {},
                    const QString& entryName = QStringLiteral("bugreport"));
    // Where the masks written at the start come from; null: both 0.
    void SetMaskSource(const ProtocolState* proto) { m_proto = proto; }

    // Opens (truncates) the raw file unless it is open and starts recording. False, with the
    // reason in error, when the file cannot be created; both flags are then cleared.
    bool ReportStart(QString* error = nullptr);
    // Ends the recording and packs the raw file when one is open.
    StopResult ReportStop();

    // IExchangeRecorder
    bool Recording() const override { return m_recording; }
    void ReportWrite(int code, const QByteArray& payload) override;
    void ReportLinkState(uint8_t txMask, uint8_t rxMask) override;

    bool FileOpen() const { return m_fileOpen; }
    qint64 ByteTotal() const { return m_byteTotal; }
    QString RawPath() const { return m_rawPath; }
    QString ArchivePath() const { return m_archivePath; }

    // The report's status bar panel: "BUGREPORT" when a file is opened, then the byte total,
    // empty after a stop.
    std::function<void(const QString&)> onPanelText;

  private:
    // Writes the first n bytes of the record buffer (code already at byte 0).
    void write(int n);
    void panel(const QString& text);

    QString m_rawPath;
    QString m_archivePath;
    QString m_entryName = QStringLiteral("bugreport");
    const ProtocolState* m_proto = nullptr;
    QFile m_file;
    std::array<uint8_t, 256> m_record{};
    qint64 m_byteTotal = 0;
    bool m_recording = false;
    bool m_fileOpen = false;
    bool m_writeFailed = false;
    QString m_writeError;
};

// Adds (or replaces) the file rawPath as entryName in the zip archive archivePath, deflated at
// the highest level; the archive is created when missing. The raw file is left alone. False,
// with a reason in error, when the archive could not be written (it is then unchanged).
bool PackReportFile(const QString& rawPath, const QString& archivePath, const QString& entryName,
                    QString* error = nullptr);

// Removes the temporary files a packing killed halfway left beside archivePath, unless a packing
// of rawPath is running right now. Returns how many went.
int RemoveStalePackTemporaries(const QString& rawPath, const QString& archivePath);
