/*
 * Parses and checks the program's command line and produces its help and version texts.
 * ParseCommandLine walks the arguments once, passing over Qt's own options, accepting each value
 * key at most once and returning at the first error. It answers help or version before any value
 * is checked. It then validates port, profile, scheme and replay in that order, filling the run
 * settings.
 */
#include "shell/commandline.h"

#include "kamet_version.h"
#include "link/comport.h"
#include "link/link.h"
#include "storage/xmlstorage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kamet {

namespace {

// What the user typed, fit to be echoed on a terminal.
QString shown(const QString& text) {
    return PortNameForDisplay(text);
}

bool knownPortName(const QString& name) {
    // Matches COM followed by 1 to 999 without a leading zero, in any case: COM3 and com12 pass,
    // while COM0 and COM01 do not. DEMO and USB are accepted in any case too.
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]{0,2}$"),
                                        QRegularExpression::CaseInsensitiveOption);
    return name.compare(QLatin1String("DEMO"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0 ||
           com.match(name).hasMatch();
}

QString checkPort(const QString& name) {
    // A whitespace-only name counts as missing. A recognised name needs no file check. Any other
    // name is turned into a device path that must exist and must not be a folder.
    if (name.trimmed().isEmpty()) return QStringLiteral("Не указано имя порта: --port ИМЯ");
    if (knownPortName(name)) return {};
    const QFileInfo device(TECUComPort::DevicePath(name));
    if (!device.exists())
        return QStringLiteral("Порт %1 не найден (COM1..COM8, путь к устройству, USB или DEMO)")
            .arg(shown(name));
    if (device.isDir()) return QStringLiteral("%1 - папка, а не порт").arg(shown(name));
    return {};
}

// Checks run from cheapest to costliest: existence, being a file, readability, then a full load
// through XmlAppStorage. The absolute path reaches the out-parameter only when all of them pass.
QString checkScheme(const QString& path, QString& absolute) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("Файл схемы не найден: %1").arg(shown(path));
    if (!info.isFile()) return QStringLiteral("%1 - не файл схемы").arg(shown(path));
    if (!info.isReadable())
        return QStringLiteral("Файл схемы нельзя прочитать: %1").arg(shown(path));
    XmlAppStorage xml(QStringLiteral("scheme"));
    if (!xml.loadFile(info.absoluteFilePath()))
        return QStringLiteral("Файл %1 не читается как схема панели").arg(shown(path));
    absolute = info.absoluteFilePath();
    return {};
}

// Qt's own options, which QApplication takes out of the arguments itself (the session manager
// restarts the program with -session, for one): let through, value included.
bool isQtOption(QString arg, bool& hasValue) {
    // A double-dash form is cut to a single dash, so --style and -style are treated alike.
    if (arg.startsWith(QLatin1String("--"))) arg.remove(0, 1);
    static const QStringList withValue{QStringLiteral("-platform"),
                                       QStringLiteral("-platformpluginpath"),
                                       QStringLiteral("-platformtheme"),
                                       QStringLiteral("-plugin"),
                                       QStringLiteral("-qwindowgeometry"),
                                       QStringLiteral("-qwindowtitle"),
                                       QStringLiteral("-qwindowicon"),
                                       QStringLiteral("-style"),
                                       QStringLiteral("-stylesheet"),
                                       QStringLiteral("-session"),
                                       QStringLiteral("-display"),
                                       QStringLiteral("-geometry"),
                                       QStringLiteral("-name"),
                                       QStringLiteral("-title")};
    static const QStringList switches{QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
                                      QStringLiteral("-nograb"), QStringLiteral("-dograb"),
                                      QStringLiteral("-sync")};
    // hasValue is true only when no value is joined with '='. For example, -style fusion makes the
    // caller skip the next argument, but -style=fusion does not.
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    const QString name = eq > 0 ? arg.left(eq) : arg;
    if (withValue.contains(name)) {
        hasValue = eq < 0;
        return true;
    }
    hasValue = false;
    // These switches never take a value. Any name beginning with -qmljsdebugger counts, whether or
    // not it carries '='.
    return switches.contains(name) || name.startsWith(QLatin1String("-qmljsdebugger"));
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine cl;
    // Returns a copy of cl marked as an error, so the parse stops at once and only the first
    // problem is reported.
    auto fail = [&cl](const QString& text) {
        cl.action = CommandLine::Action::Error;
        cl.error = text;
        return cl;
    };
    bool help = false, version = false;
    QString port, profile, scheme, replay;
    bool portGiven = false, profileGiven = false, schemeGiven = false, replayGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString arg = arguments.at(i);
        // Qt options are handled before anything else. With a detached value the next argument is
        // skipped too, so it is never read as a stray argument. At the end of the list, the extra
        // increment simply ends the loop.
        if (bool qtValue = false; isQtOption(arg, qtValue)) {
            if (qtValue) ++i;
            continue;
        }
        QString value;
        bool inlineValue = false;
        // Only double-dash keys are split at '='. A single-dash argument containing '=' stays
        // whole and is later rejected as an unknown key.
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                value = arg.mid(eq + 1);
                arg = arg.left(eq);
                inlineValue = true;
            }
        }
        // Takes the joined value, or else the next argument even if it starts with a dash. For
        // example, --port --start makes the port value "--start" and leaves --start unparsed as a
        // switch.
        auto takeValue = [&](QString& into, bool& given) -> bool {
            if (given) return false;
            given = true;
            if (inlineValue) {
                into = value;
                return true;
            }
            if (i + 1 >= arguments.size()) return false;
            into = arguments.at(++i);
            return true;
        };
        auto isSwitch = [&](const char* name) {
            return arg == QLatin1String(name) && !inlineValue;
        };
        // The three value keys share one branch. References pick the matching string and flag, so
        // the same duplicate and missing-value checks apply to each key.
        if (arg == QLatin1String("--port") || arg == QLatin1String("--profile") ||
            arg == QLatin1String("--scheme")) {
            QString& into = arg == QLatin1String("--port")      ? port
                            : arg == QLatin1String("--profile") ? profile
                                                                : scheme;
            bool& given = arg == QLatin1String("--port")      ? portGiven
                          : arg == QLatin1String("--profile") ? profileGiven
                                                              : schemeGiven;
            // A repeated key is an error even when both values are the same.
            if (given) return fail(QStringLiteral("Ключ %1 указан дважды").arg(arg));
            if (!takeValue(into, given))
                return fail(QStringLiteral("Не указано значение ключа %1").arg(arg));
        } else if (arg == QLatin1String("--replay")) {
            if (replayGiven) return fail(QStringLiteral("Ключ --replay указан дважды"));
            if (!takeValue(replay, replayGiven))
                return fail(QStringLiteral("Не указано значение ключа --replay"));
        } else if (isSwitch("--start")) {
            cl.run.start = true;
        } else if (isSwitch("--fullscreen")) {
            cl.run.fullscreen = true;
        } else if (isSwitch("--help") || isSwitch("-h") || isSwitch("-?")) {
            help = true;
        } else if (isSwitch("--version") || isSwitch("-v")) {
            version = true;
        } else if (inlineValue &&
                   (arg == QLatin1String("--start") || arg == QLatin1String("--fullscreen") ||
                    arg == QLatin1String("--help") || arg == QLatin1String("--version"))) {
            // Reached only by a known double-dash switch written with '=', since isSwitch rejected
            // it above. Forms like -v=1 are never split, so they fail as unknown keys instead.
            return fail(QStringLiteral("Ключ %1 не принимает значения").arg(arg));
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Any other dashed word is an unknown key, and a plain word is rejected because the
            // program takes no positional arguments.
            return fail(QStringLiteral("Неизвестный ключ: %1").arg(shown(arg)));
        } else {
            return fail(QStringLiteral("Лишний аргумент: %1").arg(shown(arg)));
        }
    }
    // Help and version answer whatever else was typed.
    if (help) {
        cl.action = CommandLine::Action::Help;
        return cl;
    }
    if (version) {
        cl.action = CommandLine::Action::Version;
        return cl;
    }
    // The port is validated only now, after help and version. A recognised name is stored
    // upper-case, so com3 becomes COM3, while a device path keeps its case.
    if (portGiven) {
        if (const QString why = checkPort(port); !why.isEmpty()) return fail(why);
        const bool named = knownPortName(port);
        cl.run.port = named ? port.toUpper() : port;
    }
    if (profileGiven) {
        // Profile names match after trimming and lower-casing, so " AT " selects the same row as
        // "at". The stored value is the settings row's text, not the typed word.
        const QString p = profile.trimmed().toLower();
        if (p == QLatin1String("default"))
            cl.run.profileRow = QStringLiteral("По умолчанию");
        else if (p == QLatin1String("ka24e"))
            cl.run.profileRow = QStringLiteral("КА24Е");
        else if (p == QLatin1String("at"))
            cl.run.profileRow = QStringLiteral("A/T ECU");
        else
            return fail(QStringLiteral("Неизвестный тип ЭБУ: %1 (допустимы default, ka24e, at)")
                            .arg(shown(profile)));
    }
    if (schemeGiven) {
        // An empty value, from --scheme= or an empty next argument, gets its own message before
        // any file check.
        if (scheme.isEmpty()) return fail(QStringLiteral("Не указан файл схемы: --scheme ФАЙЛ"));
        // checkScheme writes the absolute path straight into the run settings, and only when it
        // succeeds.
        if (const QString why = checkScheme(scheme, cl.run.scheme); !why.isEmpty())
            return fail(why);
    }
    if (replayGiven) {
        // Whether the file reads as a log is the window's to say, with the reason, as for a log
        // opened from the menu; a file that is not there at all is a typo.
        const QFileInfo info(replay);
        // The emptiness test comes first, so an empty value is reported as missing rather than as
        // a file not found.
        if (replay.isEmpty())
            return fail(QStringLiteral("Не указан файл протокола: --replay ФАЙЛ"));
        if (!info.exists())
            return fail(QStringLiteral("Файл протокола не найден: %1").arg(shown(replay)));
        if (!info.isFile())
            return fail(QStringLiteral("%1 - не файл протокола").arg(shown(replay)));
        if (!info.isReadable())
            return fail(QStringLiteral("Файл протокола нельзя прочитать: %1").arg(shown(replay)));
        // Stored as an absolute path, so a later change of the working directory does not change
        // which file is replayed.
        cl.run.replay = info.absoluteFilePath();
    }
    return cl;
}

// The program folder is the only substitution and is shown with native separators.
QString CommandLineHelp(const QString& programFolder) {
    return QStringLiteral(
               "Использование: kamet200 [--port ИМЯ] [--profile default|ka24e|at] "
               "[--scheme ФАЙЛ] [--start] [--fullscreen] [--replay ФАЙЛ]\n"
               "\n"
               "Kamet monitor: приборная панель ЭБУ двигателя и АКПП.\n"
               "Ключи действуют только на этот запуск и не записываются в kamet.ini.\n"
               "\n"
               "  --port ИМЯ        порт адаптера: COM1..COM8, путь к устройству, USB или DEMO\n"
               "                    (DEMO - встроенный имитатор адаптера и ЭБУ);\n"
               "                    порт открывается сразу после запуска\n"
               "  --profile ТИП     ЭБУ: default (по умолчанию), ka24e (КА24Е) или at (A/T ECU)\n"
               "  --scheme ФАЙЛ     показать на панели эту схему (*.ipa)\n"
               "  --start           начать мониторинг, как только ЭБУ готов, и показать вкладку "
               "\"Монитор\"\n"
               "  --fullscreen      окно во весь экран\n"
               "  --replay ФАЙЛ     воспроизвести сохраненный протокол (*.csv) на панели и "
               "графике\n"
               "  -h, --help        эта справка\n"
               "  -v, --version     версия программы\n"
               "\n"
               "Рабочая папка программы (настройки, схемы, протоколы): %1\n"
               "Ошибка в командной строке: код выхода 64.\n")
        .arg(QDir::toNativeSeparators(programFolder));
}

// A single line holding the product version and then the build version in parentheses, both
// compiled into the program.
QString CommandLineVersion() {
    return QStringLiteral("kamet200 %1 (%2)\n")
        .arg(QString::fromUtf8(KAMET_PRODUCT_VERSION), QString::fromUtf8(KAMET_FILE_VERSION));
}

} // namespace kamet
