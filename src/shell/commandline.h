#pragma once
// kamet200's command line: a dashboard started straight onto a port, an ECU, a scheme and a
// running board. What it asks for holds for this run only; the settings file never hears of it.

#include <QString>
#include <QStringList>

namespace kamet {

// What one run of the window is told on its command line; empty or false: the settings decide.
struct RunOptions {
    QString port; // the row "Порт" for this run
    QString profileRow; // the row "Тип" for this run: "По умолчанию", "КА24Е" or "A/T ECU"
    QString scheme;     // a scheme file shown on the board, by its absolute path
    bool start = false; // start monitoring as soon as the ECU is ready
    bool fullscreen = false;
    QString replay; // a saved log replayed at start, by its absolute path
};

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    RunOptions run;
    QString error; // Action::Error: what was wrong, in Russian, one line
};

// A usage error ends the program with this code, as with kamet-cli.
inline constexpr int UsageExitCode = 64;

// Reads the arguments after the program name. Every value is checked here, before any window:
// the port names a port the program knows (COMn, USB, DEMO) or a device that exists; the profile
// is default, ka24e or at; the scheme file exists and reads as a scheme.
CommandLine ParseCommandLine(const QStringList& arguments);

// The --help text; programFolder is the working folder in use (settings, schemes, logs).
QString CommandLineHelp(const QString& programFolder);
// The --version line.
QString CommandLineVersion();

} // namespace kamet
