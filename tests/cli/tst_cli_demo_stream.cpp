// kamet-cli streaming on the built-in demo adapter, and its refusals.

#include "clirun.h"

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
        QCOMPARE(lines.size(), 26);
        const QStringList head = lines.first().split(QLatin1Char('\t'));
        if (!header.isEmpty())
            QCOMPARE(head, header);
        else
            QVERIFY(head.size() >= 10);
        for (qsizetype i = 1; i < lines.size(); ++i)
            QCOMPARE(lines[i].split(QLatin1Char('\t')).size(), head.size());
        if (liveColumn >= 0) {
            const QString last = lines.last().split(QLatin1Char('\t')).at(liveColumn);
            QVERIFY2(last != QStringLiteral("0") && last != QStringLiteral("0.0"),
                     qPrintable(lines.last()));
        }
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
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
        QTest::newRow("unknown parameter")
            << QStringList{"--port", "DEMO", "stream", "--params", "tio_Nope"} << 64 << "tio_Nope";
        QTest::newRow("parameter of another profile")
            << QStringList{"--port", "DEMO", "stream", "--params", "tio_AT_RPM"} << 64
            << "tio_AT_RPM";
        QTest::newRow("USB without an adapter")
            << QStringList{"--port", "usb", "identify", "--timeout", "1"} << 1
            << "Kamet не найден на порту USB";
        QTest::newRow("no port") << QStringList{"identify"} << 64 << "--port";
        QTest::newRow("duration nan")
            << QStringList{"--port", "DEMO", "stream", "--seconds", "nan"} << 64 << "nan";
        QTest::newRow("duration inf")
            << QStringList{"--port", "DEMO", "stream", "--seconds", "inf"} << 64 << "inf";
        QTest::newRow("unknown command") << QStringList{"--port", "DEMO", "fly"} << 64 << "fly";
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
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void ports() {
        const CliResult r = runCli({"ports"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.outLines();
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
        const CliResult r = runCli({"--port", "DEMO", "stream", "--params", "tio_CAS_Pos",
                                    "--seconds", "1e300", "--frames", "200"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outLines().size(), 201); // the header and the frames
    }

    void interruptStopsStream() {
        QProcess cli;
        cli.start(QStringLiteral(KAMET_CLI), {"--port", "DEMO", "stream", "--seconds", "60"});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count('\n') > 2, 8000);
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
