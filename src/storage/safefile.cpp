/*
 * Opens existing files for reading and creates or replaces files for writing, refusing anything at
 * a path that is not a regular file and turning system and Qt errors into Russian messages. On
 * POSIX systems the open helpers open a descriptor non-blocking, check it with fstat before any
 * read or write, and only then hand it to a QFile; elsewhere they check the path with QFileInfo
 * first. AtomicFileWriter is used in the order open, write, commit: it writes to a temporary file
 * beside the link-resolved target and renames it over the target only after fsync, with QSaveFile
 * doing that work where there is no POSIX. A failure at any step records the message, sets a
 * failed flag that makes later write and commit calls return false, and discards the temporary
 * file. writeFileAtomically and keepBackupCopy are built on the writer, and removeStaleTemporaries
 * deletes the temporaries that killed writers left behind.
 */
#include "storage/safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kamet {

namespace {

// Maps the errno values that opening, writing and renaming can produce to a short Russian phrase.
// Several numbers share one phrase, for example EACCES and EPERM. Any value not listed falls to
// the default branch, which shows the number itself.
QString russianErrno(int e) {
    switch (e) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("превышена дисковая квота");
#endif
    case EACCES:
    case EPERM:
        return QStringLiteral("нет доступа");
    case EROFS:
        return QStringLiteral("диск только для чтения");
    case ENOENT:
        return QStringLiteral("нет такого файла или папки");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case EFBIG:
        return QStringLiteral("файл слишком велик");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
#ifdef ELOOP
    case ELOOP:
        return QStringLiteral("символическая ссылка не допускается или ссылки зациклены");
#endif
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return QStringLiteral("файл занят");
    case EEXIST:
        return QStringLiteral("файл уже существует");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("устройство недоступно");
    case EAGAIN:
        return QStringLiteral("ресурс временно недоступен");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case EXDEV:
        return QStringLiteral("файлы на разных дисках");
    case EINVAL:
        return QStringLiteral("недопустимая операция");
    default:
        return QStringLiteral("системная ошибка %1").arg(e);
    }
}

// The temporary file of this writer is target + ".kamet-" + six characters; libzip's is
// target + "." + six characters.
const QString kTempMark = QStringLiteral(".kamet-");

// True only when name is base, then mark, then exactly six ASCII letters or digits. The length
// test fixes the suffix at six characters before the loop checks each one. With base "a.mem" and
// mark ".kamet-", "a.mem.kamet-Xy12z9" matches, while "a.mem.kamet-Xy12z" (five characters) or a
// suffix containing '_' does not.
bool isTemporaryName(const QString& name, const QString& base, const QString& mark) {
    if (name.size() != base.size() + mark.size() + 6 || !name.startsWith(base) ||
        QStringView(name).mid(base.size(), mark.size()) != mark)
        return false;
    for (qsizetype i = base.size() + mark.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    }
    return true;
}

#ifdef Q_OS_UNIX
// Classifies a stat result and is used both after stat on a path and after fstat on an open
// descriptor. When fstat failed, st is still zero-filled, its mode matches none of the tests, and
// the result is Other.
PathKind kindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISFIFO(st.st_mode)) return PathKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return PathKind::Socket;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::Device;
    return PathKind::Other;
}
#endif

} // namespace

// The Russian phrase comes first, then strerror's text for the same number in parentheses, decoded
// from the local 8-bit encoding.
QString systemErrorText(int errnum) {
    return russianErrno(errnum) + QStringLiteral(" (") +
           QString::fromLocal8Bit(std::strerror(errnum)) + QLatin1Char(')');
}

// NoError gives an empty string. Every other error code gets a Russian phrase, and Qt's
// errorString is appended in parentheses only when it is not empty.
QString fileErrorText(const QFileDevice& file) {
    QString ru;
    switch (file.error()) {
    case QFileDevice::NoError:
        return {};
    case QFileDevice::ReadError:
        ru = QStringLiteral("ошибка чтения");
        break;
    case QFileDevice::WriteError:
        ru = QStringLiteral("ошибка записи");
        break;
    case QFileDevice::ResourceError:
        ru = QStringLiteral("на диске нет места или не хватает ресурсов системы");
        break;
    case QFileDevice::OpenError:
        ru = QStringLiteral("не удалось открыть файл");
        break;
    case QFileDevice::PermissionsError:
        ru = QStringLiteral("нет доступа");
        break;
    case QFileDevice::RenameError:
        ru = QStringLiteral("не удалось переименовать файл");
        break;
    case QFileDevice::RemoveError:
        ru = QStringLiteral("не удалось удалить файл");
        break;
    case QFileDevice::CopyError:
        ru = QStringLiteral("не удалось скопировать файл");
        break;
    case QFileDevice::ResizeError:
        ru = QStringLiteral("не удалось изменить размер файла");
        break;
    case QFileDevice::PositionError:
        ru = QStringLiteral("ошибка позиционирования в файле");
        break;
    case QFileDevice::TimeOutError:
        ru = QStringLiteral("время ожидания истекло");
        break;
    case QFileDevice::AbortError:
        ru = QStringLiteral("операция прервана");
        break;
    case QFileDevice::FatalError:
    case QFileDevice::UnspecifiedError:
        ru = QStringLiteral("ошибка файла");
        break;
    }
    const QString sys = file.errorString();
    return sys.isEmpty() ? ru : ru + QStringLiteral(" (") + sys + QLatin1Char(')');
}

// On success the file is left open write-only and unbuffered on a descriptor that the QFile owns
// and closes. Otherwise the function returns false with the reason, and error may be null.
bool createOwnFile(QFile& file, const QString& path, QString* error) {
    auto refuse = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (path.isEmpty()) return refuse(QStringLiteral("не задано имя файла"));
#ifdef Q_OS_UNIX
    // O_NOFOLLOW makes a symbolic link at the last path component fail with ELOOP instead of being
    // followed. O_NONBLOCK keeps a FIFO from blocking the open, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal. O_TRUNC is left out on purpose.
    const int fd =
        ::open(QFile::encodeName(path).constData(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP)
            return refuse(QStringLiteral("на месте файла находится символическая ссылка, "
                                         "по ней файл не создается"));
        // A FIFO without a reader answers ENXIO, a folder EISDIR: say what stands there.
        const PathKind kind = pathKind(path);
        if (kind != PathKind::Missing && kind != PathKind::Regular)
            return refuse(pathKindRefusal(kind));
        return refuse(systemErrorText(e));
    }
    struct stat st {};
    // When fstat itself fails, kindOf sees a zero mode and returns Other, so the refusal reads as
    // a generic "not a regular file".
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const PathKind kind = kindOf(st);
        ::close(fd);
        return refuse(pathKindRefusal(kind));
    }
    // Truncated only now that it is known to be a regular file of its own.
    if (::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return refuse(systemErrorText(e));
    }
    // The descriptor is switched back to blocking so that later writes wait instead of failing
    // with EAGAIN. If F_GETFL fails, the flags are left as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // AutoCloseHandle hands the descriptor to the QFile, which closes it when it is closed or
    // destroyed. When the open fails, the descriptor still belongs to this function and is closed
    // here.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(QStringLiteral("не удалось открыть файл"));
    }
    return true;
#else
    // Without POSIX the checks use pathKind and QFileInfo, and only after they pass does Qt open
    // the file by name and truncate it.
    const PathKind kind = pathKind(path);
    if (kind != PathKind::Missing && kind != PathKind::Regular)
        return refuse(pathKindRefusal(kind));
    if (QFileInfo(path).isSymLink())
        return refuse(QStringLiteral("на месте файла находится символическая ссылка, "
                                     "по ней файл не создается"));
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return refuse(fileErrorText(file));
    return true;
#endif
}

// stat follows symbolic links, so a link to a folder reports Folder and a dangling link reports
// Missing. Any stat failure, not only a path that does not exist, is reported as Missing.
PathKind pathKind(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return PathKind::Missing;
    return kindOf(st);
#else
    const QFileInfo fi(path);
    if (!fi.exists()) return PathKind::Missing;
    if (fi.isDir()) return PathKind::Folder;
    return fi.isFile() ? PathKind::Regular : PathKind::Other;
#endif
}

// Missing and Regular give an empty string. Other leaves the switch and gets the general phrase
// that follows it.
QString pathKindRefusal(PathKind kind) {
    switch (kind) {
    case PathKind::Missing:
    case PathKind::Regular:
        return {};
    case PathKind::Folder:
        return QStringLiteral("это папка, а не файл");
    case PathKind::Fifo:
        return QStringLiteral("это канал (FIFO), а не обычный файл");
    case PathKind::Socket:
        return QStringLiteral("это сокет, а не обычный файл");
    case PathKind::Device:
        return QStringLiteral("это устройство, а не обычный файл");
    case PathKind::Other:
        break;
    }
    return QStringLiteral("это не обычный файл");
}

// Missing is returned only for ENOENT on POSIX, or for a path pathKind cannot find elsewhere.
// Every other failure, including a path that is not a regular file, is Refused.
OpenResult openRegularFile(QFile& file, const QString& path, QString* error) {
    auto refuse = [&](OpenResult r, const QString& why) {
        if (error) *error = why;
        return r;
    };
#ifdef Q_OS_UNIX
    // Non-blocking, so that a FIFO without a writer or a device cannot stall the open; the
    // descriptor is checked before a single byte is read, then switched back to blocking.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return refuse(OpenResult::Missing, russianErrno(e));
        // A socket answers ENXIO: say what stands there rather than the system's riddle.
        const PathKind kind = pathKind(path);
        if (kind != PathKind::Missing && kind != PathKind::Regular)
            return refuse(OpenResult::Refused, pathKindRefusal(kind));
        return refuse(OpenResult::Refused, systemErrorText(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const PathKind kind = kindOf(st);
        ::close(fd);
        return refuse(OpenResult::Refused, pathKindRefusal(kind));
    }
    // The descriptor is made blocking again before it is handed over, so reads through the QFile
    // wait for data as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(OpenResult::Refused, QStringLiteral("не удалось открыть файл"));
    }
    return OpenResult::Opened;
#else
    const PathKind kind = pathKind(path);
    if (kind == PathKind::Missing)
        return refuse(OpenResult::Missing, QStringLiteral("нет такого файла или папки"));
    if (kind != PathKind::Regular) return refuse(OpenResult::Refused, pathKindRefusal(kind));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(OpenResult::Refused,
                      QStringLiteral("не удалось открыть файл (%1)").arg(file.errorString()));
    return OpenResult::Opened;
#endif
}

// bytes and tooLarge are reset first, so every early return leaves empty data and false. bytes is
// filled only when the result is Opened.
OpenResult readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, bool* tooLarge,
                           QString* error) {
    if (bytes) bytes->clear();
    if (tooLarge) *tooLarge = false;
    QFile f;
    const OpenResult r = openRegularFile(f, path, error);
    if (r != OpenResult::Opened) return r;
    // The size is known before reading, so a huge file is not read just to be refused.
    if (f.size() > maxBytes) {
        if (tooLarge) *tooLarge = true;
        if (error) *error = QStringLiteral("файл больше %1 байт, прочитан не будет").arg(maxBytes);
        return OpenResult::Refused;
    }
    // One byte more than the limit is requested, so a result longer than maxBytes proves the file
    // held more. With maxBytes 4 MiB, a file that reported exactly 4 MiB but has since grown
    // returns 4 MiB + 1 bytes here and is refused.
    QByteArray data = f.read(maxBytes + 1);
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = QStringLiteral("ошибка чтения (%1)").arg(f.errorString());
        return OpenResult::Refused;
    }
    if (data.size() > maxBytes) { // grew while we looked
        if (tooLarge) *tooLarge = true;
        if (error) *error = QStringLiteral("файл больше %1 байт, прочитан не будет").arg(maxBytes);
        return OpenResult::Refused;
    }
    if (bytes) *bytes = std::move(data);
    return OpenResult::Opened;
}

// ---------------------------------------------------------------------------------------------

AtomicFileWriter::AtomicFileWriter(const QString& path) : m_path(path) {}

// After a successful commit m_fd is -1 and m_temp is empty, so this cancel removes nothing.
AtomicFileWriter::~AtomicFileWriter() {
    cancel();
}

// Records the reason, marks the writer failed and removes the temporary file. It returns false so
// callers can return fail(...) directly, and the failed flag stays set until the next open.
bool AtomicFileWriter::fail(const QString& why) {
    m_error = why;
    m_failed = true;
    cancel();
    return false;
}

// Calling open again first discards any earlier temporary file and clears the previous error, so
// one writer can be reused.
bool AtomicFileWriter::open() {
    cancel();
    m_error.clear();
    m_failed = false;
    if (m_path.isEmpty()) return fail(QStringLiteral("не задано имя файла"));
    // Follow a chain of symbolic links to the file they name: that file is replaced, the links
    // stay links. The chain is walked by hand so that a link to a missing file still names it.
    QFileInfo fi(m_path);
    // Each hop replaces fi with the link's target. With a → b → c the loop stops at c, and c is
    // the file that is replaced. A chain of 32 links or more is treated as a loop.
    for (int depth = 0; fi.isSymLink(); ++depth) {
        if (depth >= 32) return fail(QStringLiteral("символические ссылки зациклены"));
        fi.setFile(fi.symLinkTarget());
    }
    // m_target is absolute, so the temporary file, the rename and the folder sync all refer to the
    // same folder.
    m_target = fi.absoluteFilePath();
    const PathKind kind = pathKind(m_target);
    if (kind != PathKind::Missing && kind != PathKind::Regular)
        return fail(pathKindRefusal(kind) + QStringLiteral(", заменять его нельзя"));
#ifdef Q_OS_UNIX
    // mkostemp replaces the trailing XXXXXX and creates the file exclusively. The temporary file
    // lies in the target's folder, so the later rename stays within one file system.
    QByteArray tmpl = QFile::encodeName(m_target + kTempMark) + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return fail(QStringLiteral("не удалось создать временный файл в папке %1: %2")
                        .arg(QDir::toNativeSeparators(fi.absolutePath()), systemErrorText(e)));
    }
    m_fd = fd;
    m_temp = QFile::decodeName(tmpl);
    // The new file gets the old one's permissions; a new file those a program normally gives.
    struct stat st {};
    // A target with mode 0640 gives a copy with 0640. For a missing target and a umask of 022,
    // 0666 & ~022 gives 0644. The umask can only be read by setting it, so it is set to 0 and
    // restored at once.
    mode_t mode = 0;
    if (::stat(QFile::encodeName(m_target).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
    return true;
#else
    // QSaveFile writes to its own temporary file and renames it on commit. m_fallback owns the
    // QSaveFile until commit or cancel deletes it.
    auto* f = new QSaveFile(m_target);
    m_fallback = f;
    if (!f->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("не удалось создать файл (%1)").arg(f->errorString()));
    return true;
#endif
}

// Writes go straight to the descriptor, at most 1 MiB per call, looping over short writes and
// retrying after EINTR. A write that returns 0 is treated as an I/O error so the loop cannot spin.
// A call on a failed writer returns false and touches nothing.
bool AtomicFileWriter::write(const char* data, qint64 size) {
    if (m_failed) return false;
#ifdef Q_OS_UNIX
    if (m_fd < 0) return fail(QStringLiteral("файл не открыт"));
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(std::min<qint64>(size, 1 << 20)));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            return fail(QStringLiteral("ошибка записи: %1").arg(systemErrorText(e)));
        }
        if (n == 0) return fail(QStringLiteral("ошибка записи: %1").arg(systemErrorText(EIO)));
        data += n;
        size -= n;
    }
    return true;
#else
    auto* f = static_cast<QSaveFile*>(m_fallback);
    if (!f) return fail(QStringLiteral("файл не открыт"));
    if (f->write(data, size) != size)
        return fail(QStringLiteral("ошибка записи (%1)").arg(f->errorString()));
    return true;
#endif
}

// The steps run in a fixed order: fsync, close, backup, rename, folder sync. The backup is taken
// only once the new data is on disk, and the rename comes last, so any earlier failure leaves the
// target as it was. EINVAL from fsync, returned for a descriptor that does not support syncing, is
// not treated as a failure.
bool AtomicFileWriter::commit(bool keepBackup) {
    if (m_failed) return false;
#ifdef Q_OS_UNIX
    if (m_fd < 0) return fail(QStringLiteral("файл не открыт"));
    // A full disk may show only here, when the data reaches the disk.
    if (::fsync(m_fd) != 0 && errno != EINVAL) {
        const int e = errno;
        return fail(QStringLiteral("ошибка записи: %1").arg(systemErrorText(e)));
    }
    // m_fd is cleared before close so that cancel, called by fail, does not close the descriptor a
    // second time. EINTR from close is not treated as a failure.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        const int e = errno;
        return fail(QStringLiteral("ошибка записи: %1").arg(systemErrorText(e)));
    }
    if (keepBackup) {
        QString why;
        if (!keepBackupCopy(m_target, &why))
            return fail(QStringLiteral("не удалось сохранить копию %1.bak: %2")
                            .arg(QFileInfo(m_target).fileName(), why));
    }
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) !=
        0) {
        const int e = errno;
        return fail(QStringLiteral("не удалось заменить файл: %1").arg(systemErrorText(e)));
    }
    // Clearing m_temp keeps cancel and the destructor from unlinking a name that no longer exists.
    m_temp.clear();
    // The rename itself reaches the disk with the folder.
    const int dirFd = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is ignored, because the file has already been
    // replaced.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
#else
    auto* f = static_cast<QSaveFile*>(m_fallback);
    if (!f) return fail(QStringLiteral("файл не открыт"));
    if (keepBackup) {
        QString why;
        if (!keepBackupCopy(m_target, &why))
            return fail(QStringLiteral("не удалось сохранить копию %1.bak: %2")
                            .arg(QFileInfo(m_target).fileName(), why));
    }
    // On success the QSaveFile is deleted here. On failure, fail calls cancel, which cancels the
    // writing and deletes it.
    if (!f->commit()) return fail(QStringLiteral("ошибка записи (%1)").arg(f->errorString()));
    delete f;
    m_fallback = nullptr;
    return true;
#endif
}

// Can be called any number of times, since each branch checks its own state and resets it. The
// temporary file is removed by name.
void AtomicFileWriter::cancel() {
#ifdef Q_OS_UNIX
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(QFile::encodeName(m_temp).constData());
        m_temp.clear();
    }
#else
    if (auto* f = static_cast<QSaveFile*>(m_fallback)) {
        f->cancelWriting();
        delete f;
        m_fallback = nullptr;
    }
#endif
}

// The && chain stops at the first failing step, and the writer's destructor then removes the
// temporary file. On success error is set to an empty string.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error,
                         bool keepBackup) {
    AtomicFileWriter w(path);
    const bool ok = w.open() && w.write(bytes) && w.commit(keepBackup);
    if (error) *error = ok ? QString() : w.errorString();
    return ok;
}

bool keepBackupCopy(const QString& path, QString* error) {
    QFile in;
    QString why;
    const OpenResult r = openRegularFile(in, path, &why);
    if (r == OpenResult::Missing) return true;
    if (r != OpenResult::Opened) {
        if (error) *error = why;
        return false;
    }
    AtomicFileWriter out(path + QStringLiteral(".bak"));
    if (!out.open()) {
        if (error) *error = out.errorString();
        return false;
    }
    QByteArray chunk;
    for (;;) {
        chunk = in.read(1 << 20);
        if (in.error() != QFileDevice::NoError) {
            if (error) *error = QStringLiteral("ошибка чтения (%1)").arg(in.errorString());
            return false;
        }
        if (chunk.isEmpty()) break;
        if (!out.write(chunk)) {
            if (error) *error = out.errorString();
            return false;
        }
    }
    if (!out.commit()) {
        if (error) *error = out.errorString();
        return false;
    }
    return true;
}

// Lists names that start with the file name and a dot, hidden files included. A file is removed
// only when its name matches one of the temporary patterns, it is a regular file and not a link,
// and it was last modified at least minAgeSeconds ago. With minAgeSeconds 60, a temporary written
// 30 seconds ago stays and one from two minutes ago goes. A failed remove is not counted.
int removeStaleTemporaries(const QString& file, int minAgeSeconds, bool zipTemporaries) {
    const QFileInfo fi(file);
    const QDir dir = fi.absoluteDir();
    const QString base = fi.fileName();
    // A path that ends in a separator has an empty file name, and then nothing is removed.
    if (base.isEmpty() || !dir.exists()) return 0;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-qint64(minAgeSeconds));
    int removed = 0;
    const QStringList names =
        dir.entryList({base + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const bool own = isTemporaryName(name, base, kTempMark);
        const bool zip = zipTemporaries && isTemporaryName(name, base, QStringLiteral("."));
        if (!own && !zip) continue;
        const QFileInfo t(dir.filePath(name));
        if (t.isSymLink() || !t.isFile()) continue;
        if (t.lastModified().toUTC() > limit) continue; // may still be written
        if (zip && !own) {
            // "name.backup" may be the user's: only an empty file or the start of a zip archive
            // is taken for libzip's.
            QFile f(t.absoluteFilePath());
            // An empty file is removed without being read. A non-empty file is kept when it cannot
            // be opened or its first four bytes differ from the zip signature.
            if (t.size() > 0 &&
                (!f.open(QIODevice::ReadOnly) || f.read(4) != QByteArrayLiteral("PK\x03\x04")))
                continue;
        }
        if (QFile::remove(t.absoluteFilePath())) ++removed;
    }
    return removed;
}

} // namespace kamet
