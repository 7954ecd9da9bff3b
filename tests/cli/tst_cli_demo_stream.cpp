// kamet-cli streaming on the built-in demo adapter, and its refusals.

#include "clirun.h"

#include <QFile>

// Runs kamet-cli on the demo port to check stream tables, the computed fuel figure, the ports
// listing, refused invocations with their exit codes and messages, and how long runs end.
class TestCliDemoStream : public QObject {
    Q_OBJECT
  private slots:
    void streamFrames_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<int>("liveColumn"); // a column that must show a value, -1: none
        QTest::newRow("engine, chosen") << "default"
                                        << "tio_CAS_Pos,tio_Coolant_temp,tio_Battery_Voltage"
                                        << QStringList{"Тахометр", "Вода t", "Батарея"} << 0;
        QTest::newRow("A/T, chosen")
            << "at"
            << "tio_AT_RPM,tio_AT_GEA" << QStringList{"ENGINE SPEED", "GEAR"} << -1;
        // An empty params string leaves --params off, so the CLI chooses the columns itself; the
        // header is then only required to have at least ten of them.
        QTest::newRow("engine, everything that fits") << "default"
                                                      << "" << QStringList() << 0;
        // A bit travels in its group's register, the fuel figure is computed from two others.
        QTest::newRow("engine, a bit and the fuel per hour")
            << "default"
            << "tio_0x1E_0,tio_calc_FuelHour" << QStringList{"Вентилятор I", "Расход в час"} << 1;
    }
    void streamFrames() {
        QFETCH(QString, profile);
        QFETCH(QString, params);
        QFETCH(QStringList, header);
        QFETCH(int, liveColumn);
        QStringList args{"--port", "DEMO", "--profile", profile, "stream", "--frames", "25"};
        if (!params.isEmpty()) args << "--params" << params;
        const CliResult r = runCli(args);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        // One header line plus exactly the 25 frames asked for.
        QCOMPARE(lines.size(), 26);
        const QStringList head = lines.first().split(QLatin1Char('\t'));
        if (!header.isEmpty())
            QCOMPARE(head, header);
        else
            QVERIFY(head.size() >= 10);
        // Every data row must split into as many tab-separated cells as the header, so no value
        // may be missing or contain a tab.
        for (qsizetype i = 1; i < lines.size(); ++i)
            QCOMPARE(lines[i].split(QLatin1Char('\t')).size(), head.size());
        // A liveColumn of -1 skips this check; otherwise that cell in the last frame must be
        // neither "0" nor "0.0".
        if (liveColumn >= 0) {
            const QString last = lines.last().split(QLatin1Char('\t')).at(liveColumn);
            QVERIFY2(last != QStringLiteral("0") && last != QStringLiteral("0.0"),
                     qPrintable(lines.last()));
        }
    }

    // The fuel figure follows the injectors' capacity: the monitor's setting in a portable copy's
    // settings file, or --injector over it.
    void fuelUsesInjectorCapacity_data() {
        QTest::addColumn<QString>("setting"); // ECU\k_summ in kamet.ini; empty: no kamet.ini
        QTest::addColumn<QString>("option");  // --injector; empty: not given
        QTest::addColumn<double>("capacity");
        // With neither a setting nor an option the expected capacity is 1000, and a setting that
        // does not parse as a number falls back to the same 1000.
        QTest::newRow("no setting, no option") << ""
                                               << "" << 1000.0;
        QTest::newRow("the monitor's setting") << "250"
                                               << "" << 250.0;
        QTest::newRow("the option over the setting") << "250"
                                                     << "3000" << 3000.0;
        QTest::newRow("a setting that is no number") << "много"
                                                     << "" << 1000.0;
    }
    void fuelUsesInjectorCapacity() {
        QFETCH(QString, setting);
        QFETCH(QString, option);
        QFETCH(double, capacity);
        // The executable is copied into a fresh temporary folder with a "system" folder beside it,
        // so this copy reads its settings from that folder's kamet.ini and each row starts from
        // its own settings.
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("kamet-cli"));
        QVERIFY(QFile::copy(QStringLiteral(KAMET_CLI), program));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("system")));
        if (!setting.isEmpty()) {
            QFile ini(dir.filePath(QStringLiteral("system/kamet.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            // A minimal INI with CRLF line endings: an [ECU] section carrying Type and the k_summ
            // value under test.
            ini.write("[ECU]\r\nType=0\r\nk_summ=" + setting.toUtf8() + "\r\n");
        }
        QStringList args{"--port",
                         "DEMO",
                         "stream",
                         "--frames",
                         "40",
                         "--params",
                         "tio_CAS_Pos,tio_Injection_Time_LH,tio_calc_FuelHour"};
        if (!option.isEmpty()) args << "--injector" << option;
        const CliResult r = runCliProgram(program, args);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        QVERIFY(lines.size() >= 41); // frames of the last pass may follow the 40th
        int running = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QStringList cells = lines[i].split(QLatin1Char('\t'));
            QCOMPARE(cells.size(), 3);
            const auto number = [](QString t) {
                return t.replace(QLatin1Char(','), '.').toDouble();
            };
            const double rpm = number(cells[0]), ms = number(cells[1]), fuel = number(cells[2]);
            // Rows with no revolutions or no injection time are skipped, since the expected fuel
            // would be zero and would say nothing about the capacity in use.
            if (rpm <= 0 || ms <= 0) continue;
            ++running;
            // l/h from the shown revolutions and injection time; both texts are rounded.
            const double expected = capacity * rpm * ms * 0.0000005;
            QVERIFY2(qAbs(fuel - expected) <= 0.06 + expected * 0.03, qPrintable(lines[i]));
        }
        // More than ten checked rows are required, so the fuel check cannot pass with almost every
        // row skipped.
        QVERIFY2(running > 10, qPrintable(r.out));
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Seventeen parameters in one request; the refusal exits with code 2 and the ECU limit
        // message, which spans two lines.
        QTest::newRow("too many parameters")
            << QStringList{"--port",
                           "DEMO",
                           "stream",
                           "--frames",
                           "3",
                           "--params",
                           "tio_CAS_Pos,tio_MAF_voltage,tio_MAF_RH_voltage,tio_Injection_Time_LH,"
                           "tio_Injection_Time_RH,tio_Coolant_temp,tio_LH_O2_Sensor_Voltage,"
                           "tio_RH_O2_Sensor_Voltage,tio_Vehicle_speed,tio_Battery_Voltage,"
                           "tio_Throttle_Pos_Sensor,tio_Intake_Air_temp,tio_Ignition_Timing,"
                           "tio_AAC_Valve,tio_AF_Alpfa_LH,tio_AF_Alpfa_RH,tio_0x13"}
            << 2
            << "Суммарное число одновременно запрашиваемых параметров превышает\n"
               "максимально допустимое для ЭБУ значение.";
        // Usage errors exit with 64 and name the rejected value; a parameter that exists only in
        // the A/T profile is refused under the default profile.
        QTest::newRow("unknown parameter")
            << QStringList{"--port", "DEMO", "stream", "--params", "tio_Nope"} << 64 << "tio_Nope";
        QTest::newRow("parameter of another profile")
            << QStringList{"--port", "DEMO", "stream", "--params", "tio_AT_RPM"} << 64
            << "tio_AT_RPM";
        // With the USB device pointed at a socket that nobody serves and a one-second timeout, the
        // search fails with exit code 1.
        QTest::newRow("USB without an adapter")
            << QStringList{"--port", "usb", "identify", "--timeout", "1"} << 1
            << "Kamet не найден на порту USB";
        QTest::newRow("no port") << QStringList{"identify"} << 64 << "--port";
        // "nan" and "inf" must be refused as durations instead of being taken as numbers.
        QTest::newRow("duration nan")
            << QStringList{"--port", "DEMO", "stream", "--seconds", "nan"} << 64 << "nan";
        QTest::newRow("duration inf")
            << QStringList{"--port", "DEMO", "stream", "--seconds", "inf"} << 64 << "inf";
        QTest::newRow("unknown command") << QStringList{"--port", "DEMO", "fly"} << 64 << "fly";
        QTest::newRow("injectors of no capacity")
            << QStringList{"--port", "DEMO", "stream", "--injector", "0"} << 64
            << "Неверная производительность инжекторов: 0";
        QTest::newRow("bad profile")
            << QStringList{"--port", "DEMO", "--profile", "diesel", "identify"} << 64 << "diesel";
    }
    void refusals() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // The USB device is a socket nobody serves (one fixed name: the library's lock for a
        // device outlives the run, so a fresh name per run would leave one behind each time).
        qputenv("KAMET202_DEVICE", "/nonexistent/kamet-cli-test/kamet202.sock");
        const CliResult r = runCli(args);
        QCOMPARE(r.exitCode, exitCode);
        // Only a substring of stderr is checked, so extra lines around the message do not matter.
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void ports() {
        const CliResult r = runCli({"ports"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
        // Only the two ends of the serial list are checked: COM1 maps to /dev/ttyS0 and COM8 to
        // /dev/ttyS7.
        QVERIFY(lines.contains(QStringLiteral("COM1\t/dev/ttyS0")));
        QVERIFY(lines.contains(QStringLiteral("COM8\t/dev/ttyS7")));
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith("DEMO\t"); }));
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.startsWith("USB\t"); }));
        // The build folder holds "system": a portable copy, working beside the executable.
        QCOMPARE(lines.last(), QStringLiteral("Рабочая папка: %1/")
                                   .arg(QFileInfo(QStringLiteral(KAMET_CLI)).absolutePath()));
    }

    // SIGTERM (and Ctrl-C) end a long stream the orderly way: stop byte sent, exit 0.
    // A duration beyond any run still lets the frame count end it, and not at once.
    void hugeDurationRunsToFrameCount() {
        // 1e300 seconds must neither end the run at once nor keep it going: the run stops after
        // the 200 frames asked for.
        const CliResult r = runCli({"--port", "DEMO", "stream", "--params", "tio_CAS_Pos",
                                    "--seconds", "1e300", "--frames", "200"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outLines().size(), 201); // the header and the frames
    }

    void interruptStopsStream() {
        QProcess cli;
        cli.start(QStringLiteral(KAMET_CLI), {"--port", "DEMO", "stream", "--seconds", "60"});
        QByteArray out;
        // Standard output is collected repeatedly until more than two lines have arrived, so the
        // stream is running before the signal is sent.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count('\n') > 2, 8000);
        // On Unix QProcess::terminate sends SIGTERM, which must end the stream with exit code 0.
        cli.terminate();
        QVERIFY(cli.waitForFinished(3000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        // What was printed before the signal is still whole: every line ends.
        out += cli.readAllStandardOutput();
        QVERIFY(out.endsWith('\n'));
    }
};

QTEST_GUILESS_MAIN(TestCliDemoStream)
#include "tst_cli_demo_stream.moc"
