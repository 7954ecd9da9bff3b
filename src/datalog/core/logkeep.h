#pragma once
// A new recording takes the log file's name; the log already there is kept beside it first, under
// its own date and time ("kamet_log 2026-12-13 10-42-07.csv"), so no drive is ever lost and the
// name in the settings always holds the newest log.

#include <QDateTime>
#include <QString>

namespace kamet {

// The name the log at path is kept under: its base name, a blank, the time as
// "yyyy-MM-dd HH-mm-ss", then its extension. Same folder.
QString KeptLogName(const QString& path, const QDateTime& when);

struct KeptLog {
    bool ok = true; // false: the old file is still under its name and must not be replaced
    QString keptAs; // where the old log went; empty when there was none
    QString error;  // why it could not be kept
};

// Moves an existing log at path aside under KeptLogName of its last change (" (2)", " (3)"...
// when that name is taken). Nothing there: ok with an empty keptAs.
KeptLog KeepPreviousLog(const QString& path);
// Puts a kept log back under its name, when the new log could not be written there.
bool RestoreKeptLog(const KeptLog& kept, const QString& path);

} // namespace kamet
