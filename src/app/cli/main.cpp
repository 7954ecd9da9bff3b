// kamet-cli: the monitor's engine without windows, for logging from a small computer in the car
// and for end-to-end tests.

#include "app/cli/climonitor.h"
#include "app/cli/clireplay.h"
#include "app/cli/clireport.h"
#include "app/cli/clischeme.h"
#include "app/cli/clitests.h"
#include "app/cli/kindnames.h"
#include "link/comport.h"
#include "link/usbport.h"
#include "storage/folders.h"
#include "storage/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

// The longest wait for an adapter that makes sense: a day. Beyond it the milliseconds no longer
// fit a timer.
constexpr int kMaxTimeoutSec = 86400;

// What the user typed, as it may be echoed in a message.
QString shown(const QString& text) {
    // Every piece of user input echoed in an error message goes through here, so all the messages
    // show it the same way.
    return PortNameForDisplay(text);
}

// QCommandLineParser's own messages are English; the user gets the same facts in Russian.
QString parseErrorText(const QCommandLineParser& parser) {
    // Only the first unknown option is reported. A one-letter name gets one dash and a longer name
    // gets two, so "x" is shown as "-x" and "foo" as "--foo".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.first();
        return QStringLiteral("Неизвестный ключ: %1%2 (список ключей: kamet-cli --help)")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), shown(name));
    }
    // The remaining parse errors are a value missing after an option, or one given to a switch.
    const QString e = parser.errorText();
    // The option name is the text between the first and the last apostrophe of Qt's message, so
    // "Missing value after 'X'." yields X. With no pair of apostrophes the name is empty.
    const qsizetype a = e.indexOf(QLatin1Char('\'')), b = e.lastIndexOf(QLatin1Char('\''));
    const QString name = a >= 0 && b > a ? e.mid(a + 1, b - a - 1) : QString();
    // The match is on Qt's untranslated English wording. Any other text falls through to the
    // generic message at the end.
    if (e.startsWith(QLatin1String("Missing value")))
        return QStringLiteral("Не указано значение ключа %1").arg(shown(name));
    if (e.startsWith(QLatin1String("Unexpected value")))
        return QStringLiteral("Ключ %1 не принимает значения").arg(shown(name));
    return QStringLiteral("Ошибка в командной строке (kamet-cli --help)");
}

// --params: checked before the port is opened, so a typo costs no identification.
bool readParams(const QString& value, uint8_t profile, QStringList& params, QTextStream& err) {
    // Each comma-separated piece is trimmed, and empty pieces such as the middle one in "a,,b" or
    // a trailing comma are skipped.
    const QStringList names = value.split(QLatin1Char(','));
    // A bare TECU set to the requested profile is enough to tell which kinds that ECU offers, with
    // no port opened.
    TECU ecu;
    ecu.SetProfile(profile);
    std::set<TTypeIOPanel> seen;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty()) continue;
        const TTypeIOPanel kind = KindFromName(name);
        TECUItem* item = kind == tio_None ? nullptr : ecu.Item(kind);
        if (!item || !ecu.InProfile(item)) {
            err << "Неизвестный параметр для этого ЭБУ: " << shown(name) << '\n';
            return false;
        }
        // Repeats are found by kind, not by spelling, so "tio_CAS_Pos,TIO_CAS_POS" is a repeat
        // because the name match is case-insensitive.
        if (!seen.insert(kind).second) {
            err << "Параметр указан дважды: " << shown(name) << '\n';
            return false;
        }
        // The name is kept as the user typed it, trimmed, not in the table's spelling.
        params << name;
    }
    // Reached when every piece was empty, e.g. "--params ," or "--params ''".
    if (params.isEmpty()) {
        err << "Список параметров пуст: --params ИМЯ[,ИМЯ...]\n";
        return false;
    }
    return true;
}

// The monitor's own setting "Производительность инжекторов", read from the settings file of the
// working folder without creating or seeding anything; 1000 where there is none.
int settingsInjectorCapacity() {
    using namespace kamet;
    const IniStorage ini(
        WorkingFolders::forProgramDir(WorkingFolders::programDirForApplication()).iniFile());
    // With no settings file the built-in 1000 is used without reading any settings.
    if (!ini.fileExisted()) return 1000;
    KametSettings settings;
    settings.readAtStartup(ini);
    return injectorCapacityFrom(settings.ecuKSumm);
}

int listPorts(QTextStream& out) {
    // COM1..COM8 are listed whether or not they exist, each with the device path that name maps
    // to. The ports the system actually reports follow.
    for (int n = 1; n <= 8; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        out << name << '\t' << TECUComPort::DevicePath(name) << '\n';
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        out << info.systemLocation();
        if (!info.description().isEmpty()) out << '\t' << info.description();
        out << '\n';
    }
    out << "USB\tадаптер Kamet на USB (" << TECUUSBPort::DevicePath() << ")\n";
    out << "DEMO\tвстроенный имитатор адаптера Kamet и ЭБУ\n";
    // Not a port: where settings, remarks and logs live, which differs between an installed
    // program and a portable copy.
    out << "Рабочая папка: " << kamet::WorkingFolders::programDirForApplication() << '\n';
    // Listing needs no port, profile or timeout, so main answers "ports" before validating any of
    // them.
    return ExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // Without windows there is nothing to share the GLib loop with; Qt's own loop wakes once per
    // event where GLib's polls twice, and a stream is a long run of small events.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // The event dispatcher is chosen when QCoreApplication is constructed, so the variable has to
    // be set before this line.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kamet-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAMET_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kamet monitor без окон.\n"
                       "Команды: ports | identify | list | stream | replay | dtc | test | "
                       "power-balance"));
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("ports, identify, list, stream, replay ФАЙЛ, dtc, test ИМЯ [ЗНАЧЕНИЕ] или "
                       "power-balance"));
    const QCommandLineOption portOpt(
        QStringLiteral("port"), QStringLiteral("порт: COM1..COM8, путь к устройству, USB, DEMO"),
        QStringLiteral("port"));
    const QCommandLineOption profileOpt(QStringLiteral("profile"),
                                        QStringLiteral("ЭБУ: default, ka24e или at"),
                                        QStringLiteral("profile"), QStringLiteral("default"));
    // Defaults to 20 seconds when --timeout is not given.
    const QCommandLineOption timeoutOpt(
        QStringLiteral("timeout"),
        QStringLiteral("сколько секунд ждать готовности и каждого шага потока (20)"),
        QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption paramsOpt(
        QStringLiteral("params"),
        QStringLiteral("параметры потока через запятую (tio_CAS_Pos,...)"), QStringLiteral("list"));
    // --seconds and --frames have no default, so when unset the CliOptions values stay, and the
    // stream default below depends on that.
    const QCommandLineOption secondsOpt(
        QStringLiteral("seconds"), QStringLiteral("длительность потока, с"), QStringLiteral("n"));
    const QCommandLineOption framesOpt(QStringLiteral("frames"),
                                       QStringLiteral("число кадров потока"), QStringLiteral("n"));
    const QCommandLineOption injectorOpt(
        QStringLiteral("injector"),
        QStringLiteral("суммарная производительность инжекторов, куб.см. (по умолчанию - как в "
                       "настройках монитора, иначе 1000)"),
        QStringLiteral("cc"));
    parser.addOptions(
        {portOpt, profileOpt, timeoutOpt, paramsOpt, secondsOpt, framesOpt, injectorOpt});
    // Registers the log options that ReadLogOptions reads later; the two must name the same
    // options.
    AddLogOptions(parser);
    const QCommandLineOption reportOpt(QStringLiteral("report"),
                                       QStringLiteral("записать отчет обмена в zip-архив"),
                                       QStringLiteral("file.zip"));
    parser.addOption(reportOpt);
    const QCommandLineOption writeOpt(QStringLiteral("write"),
                                      QStringLiteral("scheme: записать схему заново в файл"),
                                      QStringLiteral("file"));
    // A switch: "--clear=x" is rejected as "Unexpected value".
    const QCommandLineOption clearOpt(QStringLiteral("clear"),
                                      QStringLiteral("dtc: сбросить коды перед чтением"));
    const QCommandLineOption cylindersOpt(QStringLiteral("cylinders"),
                                          QStringLiteral("power-balance: 4 или 6 цилиндров"),
                                          QStringLiteral("n"), QStringLiteral("6"));
    const QCommandLineOption remarksOpt(QStringLiteral("remarks"),
                                        QStringLiteral("dtc: файл пояснений (error_code.mem)"),
                                        QStringLiteral("file"));
    const QCommandLineOption speedOpt(
        QStringLiteral("speed"),
        QStringLiteral("replay: скорость воспроизведения (1; 0 - как можно быстрее)"),
        QStringLiteral("x"), QStringLiteral("1"));
    parser.addOptions({writeOpt, clearOpt, cylindersOpt, remarksOpt, speedOpt});
    // parse() rather than process(): an option error is a usage error (64) with a Russian
    // message, not Qt's exit 1.
    if (!parser.parse(NegativeValueLast(app.arguments()))) {
        err << parseErrorText(parser) << '\n';
        return ExitUsage;
    }
    // showHelp exits the process with ExitOk. Qt 6's addHelpOption also registers --help-all,
    // hence the second check.
    if (parser.isSet(helpOpt) || parser.isSet(QStringLiteral("help-all"))) parser.showHelp(ExitOk);
    if (parser.isSet(versionOpt)) parser.showVersion();

    const QStringList args = parser.positionalArguments();
    // report, replay and scheme take a file argument and need no --port. They are handled before
    // the one-command check, which would reject their two arguments.
    if (!args.isEmpty() && args.first().toLower() == QLatin1String("report")) {
        if (args.size() != 2) {
            err << "Укажите файл отчета: report FILE или report FILE.zip\n";
            return ExitUsage;
        }
        return PrintReport(args.at(1), out, err);
    }
    if (!args.isEmpty() && args.first().toLower() == QLatin1String("replay")) {
        if (args.size() != 2) {
            err << "Укажите файл протокола: replay ФАЙЛ [--speed X]\n";
            return ExitUsage;
        }
        bool ok = false;
        const double speed = parser.value(speedOpt).toDouble(&ok);
        if (!ok || !std::isfinite(speed) || speed < 0 || (speed > 0 && speed < 0.01) ||
            speed > 1000) {
            err << "Неверная скорость: " << shown(parser.value(speedOpt))
                << " (0 - как можно быстрее, иначе от 0.01 до 1000)\n";
            return ExitUsage;
        }
        CliMonitor::CatchInterrupts();
        const int rc = RunReplay(args.at(1), speed, out, err);
        out.flush();
        err.flush();
        return rc;
    }
    if (!args.isEmpty() && args.first().toLower() == QLatin1String("scheme")) {
        if (args.size() != 2) {
            err << "Укажите файл схемы: scheme ФАЙЛ [--write ФАЙЛ]\n";
            return ExitUsage;
        }
        return RunSchemeCommand(args.at(1), parser.value(writeOpt), out, err);
    }
    const bool testCommand = !args.isEmpty() && args.first().toLower() == QLatin1String("test");
    // "test" allows a name and an optional value, while every other command must stand alone.
    // "test timing -10" passes, and "dtc extra" fails.
    if (args.size() != 1 && !(testCommand && args.size() >= 2 && args.size() <= 3)) {
        err << "Укажите одну команду: ports, identify, list, stream, replay, scheme, dtc, test "
               "или power-balance\n";
        return ExitUsage;
    }
    CliOptions o;
    // Lower-cased, so commands are case-insensitive. "ports" returns before any port or profile is
    // checked.
    o.command = args.first().toLower();
    if (o.command == QLatin1String("ports")) return listPorts(out);
    const bool testsCommand = o.command == QLatin1String("dtc") || testCommand ||
                              o.command == QLatin1String("power-balance");
    if (o.command != QLatin1String("identify") && o.command != QLatin1String("list") &&
        o.command != QLatin1String("stream") && !testsCommand) {
        err << "Неизвестная команда: " << shown(args.first()) << '\n';
        return ExitUsage;
    }
    // Trimmed, so " DEMO " works. An unset or blank --port is a usage error for every remaining
    // command.
    o.port = parser.value(portOpt).trimmed();
    if (o.port.isEmpty()) {
        err << "Укажите порт: --port COM1 | /dev/ttyUSB0 | USB | DEMO\n";
        return ExitUsage;
    }
    const QString profile = parser.value(profileOpt).toLower();
    if (profile == QLatin1String("default"))
        o.profile = ProfileDefault;
    else if (profile == QLatin1String("ka24e"))
        o.profile = ProfileKA24E;
    else if (profile == QLatin1String("at"))
        o.profile = ProfileAT;
    else {
        err << "Неизвестный профиль: " << shown(profile) << " (default, ka24e, at)\n";
        return ExitUsage;
    }
    bool ok = true;
    // toInt rejects fractions such as "1.5". The accepted range is 1..kMaxTimeoutSec, so 0 and
    // 86401 fail.
    o.timeoutSec = parser.value(timeoutOpt).toInt(&ok);
    if (!ok || o.timeoutSec <= 0 || o.timeoutSec > kMaxTimeoutSec) {
        err << "Неверное время ожидания: " << shown(parser.value(timeoutOpt)) << " (1.."
            << kMaxTimeoutSec << " с)\n";
        return ExitUsage;
    }
    // The names are checked against the chosen profile, so this must come after the profile is
    // parsed.
    if (parser.isSet(paramsOpt) && !readParams(parser.value(paramsOpt), o.profile, o.params, err))
        return ExitUsage;
    if (parser.isSet(secondsOpt)) {
        o.seconds = parser.value(secondsOpt).toDouble(&ok);
        // nan would never be reached and inf means no limit at all: neither is a duration.
        if (!ok || !std::isfinite(o.seconds) || o.seconds <= 0) {
            err << "Неверная длительность: " << shown(parser.value(secondsOpt)) << '\n';
            return ExitUsage;
        }
    }
    if (parser.isSet(framesOpt)) {
        o.frames = parser.value(framesOpt).toLongLong(&ok);
        if (!ok || o.frames <= 0) {
            err << "Неверное число кадров: " << shown(parser.value(framesOpt)) << '\n';
            return ExitUsage;
        }
    }
    if (parser.isSet(injectorOpt)) {
        // "0" and "-5" fail the check, and " 1500 " passes after trimming.
        o.injectorCapacity = parser.value(injectorOpt).trimmed().toInt(&ok);
        if (!ok || o.injectorCapacity < 1) {
            err << "Неверная производительность инжекторов: " << shown(parser.value(injectorOpt))
                << " (целое число куб.см., не меньше 1)\n";
            return ExitUsage;
        }
    } else {
        // Without --injector the value comes from the monitor's settings file, or 1000 if there is
        // none.
        o.injectorCapacity = settingsInjectorCapacity();
    }
    if (!ReadLogOptions(parser, o.log, err)) return ExitUsage;
    // A stream with neither --seconds nor --frames runs for 10 seconds. With only --frames, no
    // time limit is added.
    if (o.command == QLatin1String("stream") && o.seconds < 0 && o.frames < 0) o.seconds = 10;

    if (testsCommand) {
        CliTestOptions t;
        t.clear = parser.isSet(clearOpt);
        t.remarksFile = parser.value(remarksOpt);
        t.reportFile = parser.value(reportOpt);
        if (testCommand) {
            t.testName = args.value(1);
            t.testValue = args.value(2);
            // --seconds doubles as the test's hold time. Without it the CliTestOptions default of
            // 5 seconds stays.
            if (o.seconds > 0) t.holdSeconds = o.seconds;
        }
        // Validated for every test command, so a bad --cylinders also stops dtc and test. The
        // default "6" passes when the option is unset.
        t.cylinders = parser.value(cylindersOpt).toInt(&ok);
        if (!ok || (t.cylinders != 4 && t.cylinders != 6)) {
            err << "Число цилиндров: 4 или 6\n";
            return ExitUsage;
        }
        const int rc = o.command == QLatin1String("dtc") ? RunDtc(o, t, out, err)
                       : testCommand                     ? RunActiveTestCommand(o, t, out, err)
                                                         : RunPowerBalance(o, t, out, err);
        out.flush();
        err.flush();
        return rc;
    }
    // Only stream catches interrupts here; identify and list run without it.
    if (o.command == QLatin1String("stream")) CliMonitor::CatchInterrupts();
    CliMonitor monitor(o, out, err);
    CliReportRecording report;
    // The recording starts on the monitor's engine before Run, so the whole exchange is in the
    // report. If it cannot start, nothing runs and the exit code is ExitFailed.
    if (parser.isSet(reportOpt) && !report.start(monitor.Engine(), parser.value(reportOpt), err))
        return ExitFailed;
    // Run's exit code is passed to finish, and whatever finish returns is the code kamet-cli ends
    // with.
    const int rc = report.finish(monitor.Run(), err);
    out.flush();
    err.flush();
    return rc;
}
