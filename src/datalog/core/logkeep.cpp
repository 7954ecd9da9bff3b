/*
 * Moves an existing log file aside under a name stamped with its last-change time, and can move it
 * back. KeptLogName builds the stamped name in the same folder. KeepPreviousLog accepts only a
 * regular file, adds " (n)" counters until the name is free, then renames. The KeptLog it returns
 * is what RestoreKeptLog needs to undo that rename when the new log could not be written.
 */
#include "datalog/core/logkeep.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kamet {

QString KeptLogName(const QString& path, const QDateTime& when) {
    const QFileInfo info(path);
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QString name = info.completeBaseName() + QLatin1Char(' ') + stamp;
    // For "a.b.csv" completeBaseName is "a.b" and the suffix "csv", so the stamp goes before the
    // last extension only; a path with no suffix gets no trailing dot.
    if (!info.suffix().isEmpty()) name += QLatin1Char('.') + info.suffix();
    return info.dir().filePath(name);
}

KeptLog KeepPreviousLog(const QString& path) {
    KeptLog kept;
    const QFileInfo info(path);
    // Only a file of our own kind is moved: a folder or a device under that name is left for
    // the save to refuse.
    if (!info.exists() || !info.isFile()) return kept;
    const QString first = KeptLogName(path, info.lastModified());
    QString target = first;
    // Each candidate is rebuilt from first, so the counters never pile up as " (2) (3)". A
    // dangling symlink also counts as taken, because exists() follows links.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        const QFileInfo f(first);
        target =
            f.dir().filePath(f.completeBaseName() + QStringLiteral(" (%1)").arg(n) +
                             (f.suffix().isEmpty() ? QString() : QLatin1Char('.') + f.suffix()));
    }
    QFile file(path);
    if (!file.rename(target)) {
        kept.ok = false;
        kept.error = QStringLiteral("Прежний протокол %1 нельзя сохранить как %2")
                         .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target));
        return kept;
    }
    kept.keptAs = target;
    return kept;
}

bool RestoreKeptLog(const KeptLog& kept, const QString& path) {
    // Refuses when nothing was kept or something already sits at path; the kept file then stays
    // where it is.
    if (kept.keptAs.isEmpty() || QFileInfo::exists(path)) return false;
    return QFile::rename(kept.keptAs, path);
}

} // namespace kamet
