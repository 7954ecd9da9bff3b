// kamet-cli: the monitor's engine without windows, for logging from a small computer in the car
// and for end-to-end tests.

#include "app/cli/climonitor.h"
#include "link/comport.h"
#include "link/usbport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTextStream>
#include <cmath>
#include <cstdio>

namespace {

int listPorts(QTextStream& out) {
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
    return ExitOk;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kamet-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kamet monitor без окон.\n"
                                                    "Команды: ports | identify | list | stream"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("ports, identify, list или stream"));
    const QCommandLineOption portOpt(
        QStringLiteral("port"), QStringLiteral("порт: COM1..COM8, путь к устройству, USB, DEMO"),
        QStringLiteral("port"));
    const QCommandLineOption profileOpt(QStringLiteral("profile"),
                                        QStringLiteral("ЭБУ: default, ka24e или at"),
                                        QStringLiteral("profile"), QStringLiteral("default"));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"),
                                        QStringLiteral("сколько секунд ждать готовности (20)"),
                                        QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption paramsOpt(
        QStringLiteral("params"),
        QStringLiteral("параметры потока через запятую (tio_CAS_Pos,...)"), QStringLiteral("list"));
    const QCommandLineOption secondsOpt(
        QStringLiteral("seconds"), QStringLiteral("длительность потока, с"), QStringLiteral("n"));
    const QCommandLineOption framesOpt(QStringLiteral("frames"),
                                       QStringLiteral("число кадров потока"), QStringLiteral("n"));
    parser.addOptions({portOpt, profileOpt, timeoutOpt, paramsOpt, secondsOpt, framesOpt});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        err << "Укажите одну команду: ports, identify, list или stream\n";
        return ExitUsage;
    }
    CliOptions o;
    o.command = args.first().toLower();
    if (o.command == QLatin1String("ports")) return listPorts(out);
    if (o.command != QLatin1String("identify") && o.command != QLatin1String("list") &&
        o.command != QLatin1String("stream")) {
        err << "Неизвестная команда: " << args.first() << '\n';
        return ExitUsage;
    }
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
        err << "Неизвестный профиль: " << profile << " (default, ka24e, at)\n";
        return ExitUsage;
    }
    bool ok = true;
    o.timeoutSec = parser.value(timeoutOpt).toInt(&ok);
    if (!ok || o.timeoutSec <= 0) {
        err << "Неверное время ожидания: " << parser.value(timeoutOpt) << '\n';
        return ExitUsage;
    }
    if (parser.isSet(paramsOpt))
        o.params = parser.value(paramsOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parser.isSet(secondsOpt)) {
        o.seconds = parser.value(secondsOpt).toDouble(&ok);
        // nan would never be reached and inf means no limit at all: neither is a duration.
        if (!ok || !std::isfinite(o.seconds) || o.seconds <= 0) {
            err << "Неверная длительность: " << parser.value(secondsOpt) << '\n';
            return ExitUsage;
        }
    }
    if (parser.isSet(framesOpt)) {
        o.frames = parser.value(framesOpt).toLongLong(&ok);
        if (!ok || o.frames <= 0) {
            err << "Неверное число кадров: " << parser.value(framesOpt) << '\n';
            return ExitUsage;
        }
    }
    if (o.command == QLatin1String("stream") && o.seconds < 0 && o.frames < 0) o.seconds = 10;

    if (o.command == QLatin1String("stream")) CliMonitor::CatchInterrupts();
    CliMonitor monitor(o, out, err);
    const int rc = monitor.Run();
    out.flush();
    err.flush();
    return rc;
}
