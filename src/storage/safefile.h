#pragma once
// Opening and replacing files so that nothing the user wrote is lost.
//
// Reading: only a regular file (or a symbolic link leading to one) is opened; a FIFO, socket,
// device or folder is refused without blocking. Replacing: the new contents go to a temporary
// file beside the target, every write is checked (no buffering hides a full disk), the data is
// synced and only then renamed over the old file, so a failure at any point leaves the old file
// byte for byte. A symbolic link is followed and its target replaced, never the link itself; a
// link to anything but a regular file is refused.
//
// Messages are Russian and name no file: the caller puts the file name in front.

#include <QByteArray>
#include <QString>

class QFile;
class QFileDevice;

namespace kamet {

// What stands at a path, following symbolic links.
enum class PathKind { Missing, Regular, Folder, Fifo, Socket, Device, Other };
PathKind pathKind(const QString& path);
// Why a path cannot be opened as a file: empty for a missing or a regular file.
QString pathKindRefusal(PathKind kind);

// The system's error number as a Russian text, the system's own text in parentheses.
QString systemErrorText(int errnum);
// A Qt file's last error the same way: Russian, Qt's text in parentheses.
QString fileErrorText(const QFileDevice& file);

enum class OpenResult { Opened, Missing, Refused };
// Opens path read-only when it is a regular file. Missing: nothing there (error says so);
// Refused: not a regular file or not readable, with the reason in error.
OpenResult openRegularFile(QFile& file, const QString& path, QString* error = nullptr);
// Reads at most maxBytes + 1 bytes of a regular file; tooLarge tells when there was more.
OpenResult readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, bool* tooLarge,
                           QString* error = nullptr);

// Replaces a file atomically, see above.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(const QString& path);
    ~AtomicFileWriter(); // an uncommitted file is discarded
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file; false with errorString() when the target cannot be replaced.
    bool open();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Syncs and renames over the target. keepBackup: the file being replaced is first copied
    // to the target's name + ".bak". False, the old file untouched, on any failure.
    bool commit(bool keepBackup = false);
    void cancel();

    QString errorString() const { return m_error; }
    // The file that is replaced (the end of a symbolic link chain).
    QString targetPath() const { return m_target; }

  private:
    bool fail(const QString& why);

    QString m_path;
    QString m_target;
    QString m_temp;
    QString m_error;
    int m_fd = -1;
    bool m_failed = false;
    void* m_fallback = nullptr; // QSaveFile where there is no POSIX
};

// The whole file in one go; error is Russian without the file name.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         bool keepBackup = false);
// Creates (truncates) a file the program owns and writes unbuffered. A symbolic link at path is
// never followed and anything but a regular file is refused, so a planted link or device
// cannot be made to receive the data. Refused with the reason in error.
bool createOwnFile(QFile& file, const QString& path, QString* error = nullptr);

// Copies the regular file at path to path + ".bak" (atomically). True when there was nothing
// to copy.
bool keepBackupCopy(const QString& path, QString* error = nullptr);

// Removes the temporary files a killed writer left beside file, untouched for at least
// minAgeSeconds: this writer's own (file + ".kamet-" + six letters or digits) and, with
// zipTemporaries, libzip's (file + "." + six letters or digits, empty or the start of a zip
// archive). Returns how many went.
int removeStaleTemporaries(const QString& file, int minAgeSeconds, bool zipTemporaries = false);

} // namespace kamet
