// kamet-cli's command line at its edges: every option error is a usage error (64) with a Russian
// message, values out of range are refused before anything is opened, and what the user typed
// is echoed without its control characters.

#include "clirun.h"

#include <sys/stat.h>

class TestCliArgs : public QObject {
    Q_OBJECT
  private slots:
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Неизвестный ключ: --bogus";
        QTest::newRow("unknown short option") << QStringList{"-z"} << "Неизвестный ключ: -z";
        QTest::newRow("value missing")
            << QStringList{"identify", "--port"} << "Не указано значение ключа --port";
        QTest::newRow("value given to a switch")
            << QStringList{"--port", "DEMO", "--clear=1", "dtc"} << "не принимает значения";
        // A day in seconds is the most a timer in milliseconds is asked to wait.
        QTest::newRow("timeout past a day")
            << QStringList{"--port", "DEMO", "--timeout", "86401", "identify"}
            << "Неверное время ожидания: 86401";
        // 2147484 seconds is the first whole number of seconds whose milliseconds, 2147484000,
        // exceed the signed 32-bit maximum of 2147483647.
        QTest::newRow("timeout overflowing the timer")
            << QStringList{"--port", "DEMO", "--timeout", "2147484", "identify"}
            << "Неверное время ожидания: 2147484";
        // 4294968 seconds is 4294968000 ms, which wraps past 2^32 (4294967296) to just 704 ms in
        // 32 bits.
        QTest::newRow("timeout wrapping to a short wait")
            << QStringList{"--port", "DEMO", "--timeout", "4294968", "identify"}
            << "Неверное время ожидания: 4294968";
        QTest::newRow("params: empty list")
            << QStringList{"--port", "DEMO", "--params", ",", "stream"} << "Список параметров пуст";
        QTest::newRow("params: unknown name")
            << QStringList{"--port", "DEMO", "--params", "tio_CAS_Pos,tio_Nothing", "stream"}
            << "Неизвестный параметр для этого ЭБУ: tio_Nothing";
        // The name exists but belongs to the A/T set, not the profile of this ECU.
        QTest::newRow("params: not in the profile")
            << QStringList{"--port", "DEMO", "--params", "tio_AT_SPD", "stream"}
            << "Неизвестный параметр для этого ЭБУ: tio_AT_SPD";
        // Duplicates are matched regardless of case, and the message names the second spelling as
        // typed.
        QTest::newRow("params: duplicate, other case")
            << QStringList{"--port", "DEMO", "--params", "tio_CAS_Pos,TIO_cas_pos", "stream"}
            << "Параметр указан дважды: TIO_cas_pos";
        // The line break is echoed as a backslash and n, so the message stays on one line.
        QTest::newRow("params: name with a line break")
            << QStringList{"--port", "DEMO", "--params", "tio_\nX", "stream"}
            << "Неизвестный параметр для этого ЭБУ: tio_\\nX";
        // The escape character is echoed as \x1b, so the terminal never receives it.
        QTest::newRow("command with an escape character")
            << QStringList{"--port", "DEMO", "ident\x1b[2J"}
            << "Неизвестная команда: ident\\x1b[2J";
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // A DEMO identification takes seconds: a refusal before the port is opened is at once,
        // and nothing reaches stdout.
        const CliResult r = runCli(args, 20000);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 64);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        // Exactly one newline: the whole refusal is a single stderr line.
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(!r.err.contains(QLatin1Char('\x1b')), qPrintable(r.err));
    }

    void helpAndVersion() {
        // All three help spellings exit with 0 and mention `--params`.
        for (const char* option : {"--help", "-h", "--help-all"}) {
            const CliResult help = runCli({QString::fromLatin1(option)});
            QCOMPARE(help.exitCode, 0);
            QVERIFY2(help.out.contains("--params"), option);
        }
        const CliResult version = runCli({"--version"});
        QCOMPARE(version.exitCode, 0);
        QVERIFY2(version.out.startsWith("kamet-cli "), qPrintable(version.out));
    }

    // The open failure names its cause; "busy" is said only of a port that is held.
    void openFailureNamesTheCause_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("missing path") << "missing"
                                      << "не найдено";
        QTest::newRow("folder") << "folder"
                                << "не является последовательным портом";
        QTest::newRow("FIFO") << "fifo"
                              << "не является последовательным портом";
        QTest::newRow("regular file") << "file"
                                      << "не является последовательным портом";
    }
    // Each row puts something different at dir/port: nothing, a folder, a FIFO with mode 0600, or
    // an empty file. Each must fail to open with exit code 3.
    void openFailureNamesTheCause() {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        QString path = dir.filePath("port");
        if (kind == "folder") QVERIFY(QDir().mkdir(path));
        // mkfifo returns 0 on success.
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "file") {
            QFile f(path);
            // The file is closed when `f` leaves the block, leaving an empty regular file.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const CliResult r = runCli({"--port", path, "identify"}, 20000);
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(cause), qPrintable(r.err));
        QVERIFY2(!r.err.contains("занят"), qPrintable(r.err));
    }

    // A port name is echoed on one line, escaped, and cut: a 100 KB name is no 100 KB message.
    void portNameEchoedSafely_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line break") << "/tmp/no\nsuch"
                                    << "/tmp/no\\nsuch";
        QTest::newRow("carriage return and tab") << "/tmp/a\rb\tc"
                                                 << "/tmp/a\\rb\\tc";
        // The name is 100000 'a' characters after /tmp/. Only its start is looked for, since the
        // echo is cut.
        QTest::newRow("100 KB") << "/tmp/" + QString(100000, 'a') << "/tmp/aaaa";
    }
    void portNameEchoedSafely() {
        QFETCH(QString, port);
        QFETCH(QString, shown);
        const CliResult r = runCli({"--port", port, "identify"}, 20000);
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(shown), qPrintable(r.err.left(2000)));
        QVERIFY2(!r.err.contains(QLatin1Char('\r')), qPrintable(r.err.left(2000)));
        // Two lines on stderr, with the escaped name kept inside them.
        QCOMPARE(r.err.count(QLatin1Char('\n')), 2);
        // The 100 KB name is cut so that the whole message stays under 1000 characters.
        QVERIFY2(r.err.size() < 1000, qPrintable(QString::number(r.err.size())));
    }
};

QTEST_GUILESS_MAIN(TestCliArgs)
#include "tst_cli_args.moc"
