#pragma once
// The monitor's working folders. Every folder path ends with '/'.
//
// P (the program folder) is the executable's folder for a portable copy: a writable folder that
// holds its own "system" folder, as the build folder does. An installed program (in /usr/bin, or
// any folder without "system" beside it, or one that cannot be written) keeps everything in the
// user's data folder instead, seeded from the supplied system files.

#include <QString>
#include <QStringList>

namespace kamet {

struct WorkingFolders {
    QString P;               // program folder
    QString UsersDir;        // P + "users/"
    QString UserSchemeDir;   // P + "users/scheme/"
    QString UserSchemeAtDir; // P + "users/scheme_at/"
    QString SystemDir;       // P + "system/"
    QString DockFile;        // SystemDir + "dock.mem"
    bool fellBack = false;   // P is the user's data folder, not the executable's folder

    QString iniFile() const { return SystemDir + QStringLiteral("kamet.ini"); }
    QString gridFile() const { return SystemDir + QStringLiteral("grid.mem"); }
    QString logIniFile() const { return SystemDir + QStringLiteral("log.ini"); }
    QString colorsFile() const { return SystemDir + QStringLiteral("colors.ini"); }
    QString errorCodeFile() const { return SystemDir + QStringLiteral("error_code.mem"); }
    QString defaultLogDir() const { return P + QStringLiteral("log/"); }
    QString bugReportFile() const { return P + QStringLiteral("bugreport"); }

    // Folders below P for a given P (no file system access).
    static WorkingFolders forProgramDir(const QString& programDir);

    // True when exeDir is a portable copy's folder: it holds "system" and may be written.
    static bool isPortableDir(const QString& exeDir);
    // exeDir when it is a portable copy's folder, else fallbackDir (the user's data folder),
    // which is then seeded from the first existing folder in seedSystemDirs: files missing
    // below fallbackDir + "system/" are copied, files already there are never overwritten.
    static WorkingFolders resolve(const QString& exeDir, const QString& fallbackDir,
                                  const QStringList& seedSystemDirs);
    // The same with the running executable's folder, userDataDir() and the installed data
    // folders.
    static WorkingFolders resolveForApplication();
    // The folder resolveForApplication() settles on, named without creating or seeding
    // anything: for --help and `kamet-cli ports`.
    static QString programDirForApplication();

    // Creates the seven folders with their missing parents, in start-up order. A folder that
    // cannot be created does not stop the others; returns false when any failed.
    bool createAll() const;
};

// The installed program's folder in the user's data folder: $XDG_DATA_HOME/kamet/, else
// ~/.local/share/kamet/ (a relative XDG_DATA_HOME is ignored, as the XDG rules say); on Windows
// the local application data folder's kamet/.
QString userDataDir();

// Ensures the text ends with the path separator '/'.
QString withTrailingSlash(const QString& dir);
// Creates dir with all its missing parents; true when it exists afterwards.
bool forceDirectories(const QString& dir);
// True when a file can really be created in dir (permission bits alone do not tell for root
// or on read-only mounts).
bool isWritableDir(const QString& dir);
// Copies every file below from into to that does not exist there yet.
void seedMissingFiles(const QString& from, const QString& to);

enum class PathStyle { Native, Windows, Posix };

// Step one of resolving the log folder from the text of the row "Каталог". Windows: a text
// ending in ':' or '\' stays, a single letter becomes a drive root "D:\", anything else gets
// '\'. Posix: a text ending in '/' stays, anything else gets '/'; a relative folder is taken
// below P ("~/" stands for the home folder) so that the log lands in the same place whatever folder
// the program was started from.
QString logDirFromRowText(const QString& rowText, const QString& programDir,
                          PathStyle style = PathStyle::Native);

// GetLogDir: resolves and creates the log folder. rowText is the row "Каталог"; when the
// chosen folder cannot be created, the row is changed to P + "log/" and that folder is used.
QString GetLogDir(QString& rowText, const QString& programDir);
// GetLogName: trims the row "Имя файла" in place; an empty name gives "kamet_log.vcs".
QString GetLogName(QString& rowText);

} // namespace kamet
