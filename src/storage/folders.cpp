/*
 * Settles where the monitor keeps its files and creates those folders. resolve() picks the
 * executable's folder when isPortableDir() accepts it, otherwise the user's data folder, which it
 * first fills from one installed system folder through seedMissingFiles(); forProgramDir() then
 * derives every path below P. The log folder is worked out from its settings row, first as text by
 * logDirFromRowText(), then on disk by GetLogDir(), which falls back to P + "log/".
 */
#include "storage/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace kamet {

QString withTrailingSlash(const QString& dir) {
    // Empty text stays empty rather than becoming "/", the root.
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/'))) return dir;
    return dir + QLatin1Char('/');
}

bool forceDirectories(const QString& dir) {
    if (dir.isEmpty()) return false;
    QFileInfo fi(dir);
    if (fi.isDir()) return true;
    // The final check makes success mean that a folder really stands at dir afterwards.
    return QDir().mkpath(dir) && QFileInfo(dir).isDir();
}

bool isWritableDir(const QString& dir) {
    if (!QFileInfo(dir).isDir()) return false;
    // The probe file is removed again when the QTemporaryFile goes out of scope, so nothing is
    // left behind in dir.
    QTemporaryFile probe(withTrailingSlash(dir) + QStringLiteral(".kamet_probe_XXXXXX"));
    return probe.open();
}

void seedMissingFiles(const QString& from, const QString& to) {
    if (from.isEmpty() || !QFileInfo(from).isDir()) return;
    const QDir src(from);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path relative to from keeps the subfolder layout: from/scheme_def/a.ini lands in
        // to/scheme_def/a.ini.
        const QString target = withTrailingSlash(to) + src.relativeFilePath(file);
        // Files already present are skipped so the user's own edits survive every start; failed
        // copies are not reported.
        if (QFileInfo::exists(target)) continue;
        forceDirectories(QFileInfo(target).path());
        QFile::copy(file, target);
        // Installed files are often read-only; the user's copy must be editable.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    }
}

WorkingFolders WorkingFolders::forProgramDir(const QString& programDir) {
    WorkingFolders f;
    // Native separators become '/' first so that every derived path uses '/' and ends with it.
    f.P = withTrailingSlash(QDir::fromNativeSeparators(programDir));
    f.UsersDir = f.P + QStringLiteral("users/");
    f.UserSchemeDir = f.UsersDir + QStringLiteral("scheme/");
    f.UserSchemeAtDir = f.UsersDir + QStringLiteral("scheme_at/");
    f.SystemDir = f.P + QStringLiteral("system/");
    f.DockFile = f.SystemDir + QStringLiteral("dock.mem");
    return f;
}

QString userDataDir() {
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%: Windows has no XDG folders.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
#endif
    // cleanPath drops doubled or trailing separators: an XDG_DATA_HOME of "/data/" gives
    // "/data/kamet/".
    return withTrailingSlash(QDir::cleanPath(base + QStringLiteral("/kamet")));
}

bool WorkingFolders::isPortableDir(const QString& exeDir) {
    // A folder without "system" beside the executable is an installed bin folder (/usr/bin,
    // ~/bin): writing settings there would litter it, and root could even do so.
    return QFileInfo(withTrailingSlash(exeDir) + QStringLiteral("system")).isDir() &&
           isWritableDir(exeDir);
}

WorkingFolders WorkingFolders::resolve(const QString& exeDir, const QString& fallbackDir,
                                       const QStringList& seedSystemDirs) {
    // An empty fallbackDir keeps the executable's folder even when it is not portable.
    if (isPortableDir(exeDir) || fallbackDir.isEmpty()) return forProgramDir(exeDir);
    WorkingFolders f = forProgramDir(fallbackDir);
    f.fellBack = true;
    forceDirectories(f.P);
    for (const QString& seed : seedSystemDirs) {
        // The user's own folder may be among the system's data folders; it is no seed.
        if (withTrailingSlash(QDir::cleanPath(seed)) == f.SystemDir) continue;
        // Only the first seed that exists as a folder is copied from; later seeds are ignored even
        // when it lacks some files.
        if (QFileInfo(seed).isDir()) {
            seedMissingFiles(seed, f.SystemDir);
            break;
        }
    }
    return f;
}

WorkingFolders WorkingFolders::resolveForApplication() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    QStringList seeds;
    // A read-only program folder that carries its own system folder (a portable copy on
    // read-only media) comes first, then the data folder of the prefix the program was
    // installed into (/usr/bin/kamet200 gets /usr/share/kamet), then the system's data folders.
    seeds << exeDir + QStringLiteral("/system");
    seeds << QDir::cleanPath(exeDir + QStringLiteral("/../share/kamet/system"));
    for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        seeds << d + QStringLiteral("/kamet/system");
    return resolve(exeDir, userDataDir(), seeds);
}

QString WorkingFolders::programDirForApplication() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    return isPortableDir(exeDir) ? withTrailingSlash(exeDir) : userDataDir();
}

bool WorkingFolders::createAll() const {
    bool ok = true;
    // The call stands before && so one failed folder does not short-circuit the creation of those
    // after it.
    for (const QString& d :
         {UsersDir, UserSchemeDir, UserSchemeAtDir, SystemDir,
          SystemDir + QStringLiteral("scheme_def"), SystemDir + QStringLiteral("scheme_test"),
          SystemDir + QStringLiteral("scheme_at")})
        ok = forceDirectories(d) && ok;
    return ok;
}

QString logDirFromRowText(const QString& rowText, const QString& programDir, PathStyle style) {
    if (style == PathStyle::Native) {
#ifdef Q_OS_WIN
        style = PathStyle::Windows;
#else
        style = PathStyle::Posix;
#endif
    }
    // An empty row means the default log folder below P, in either style.
    if (rowText.isEmpty()) return withTrailingSlash(programDir) + QStringLiteral("log/");
    if (style == PathStyle::Windows) {
        if (rowText.endsWith(QLatin1Char(':')) || rowText.endsWith(QLatin1Char('\\')))
            return rowText;
        // A lone drive letter such as "d" becomes the drive root "d:\"; "C:" and "C:\logs\" stay
        // as they are, and "logs" becomes "logs\".
        if (rowText.size() == 1) {
            const QChar c = rowText.at(0).toUpper();
            if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                return rowText + QStringLiteral(":\\");
        }
        return rowText + QLatin1Char('\\');
    }
    QString dir = rowText;
    // "~/logs" is what a shell user types for a folder in the home folder.
    if (dir == QLatin1String("~") || dir.startsWith(QLatin1String("~/")))
        dir = QDir::homePath() + dir.mid(1);
    // After tilde expansion, a relative text such as "logs" is placed below P, giving P + "logs/",
    // while "~/logs" has already become the home folder + "/logs".
    if (QDir::isRelativePath(dir)) dir = withTrailingSlash(programDir) + dir;
    return withTrailingSlash(dir);
}

QString GetLogDir(QString& rowText, const QString& programDir) {
    const QString dir = logDirFromRowText(rowText, programDir);
    forceDirectories(dir);
    if (QFileInfo(dir).isDir()) return dir;
    const QString fallback = withTrailingSlash(programDir) + QStringLiteral("log/");
    // The row itself is rewritten so the settings show the folder really used; the fallback is
    // returned even if it too could not be created.
    rowText = fallback;
    forceDirectories(fallback);
    return fallback;
}

QString GetLogName(QString& rowText) {
    rowText = rowText.trimmed();
    if (rowText.isEmpty()) return QStringLiteral("kamet_log.vcs");
    return rowText;
}

} // namespace kamet
