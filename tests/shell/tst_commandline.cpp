// kamet200's command line: what it accepts, what it refuses (in Russian, exit 64, before any
// window or display connection), --help with the working folder, --version.

#include "shell/commandline.h"
#include "storage/xmlstorage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using kamet::CommandLine;

// Two table-driven checks. parse calls ParseCommandLine directly; answersWithoutWindow runs a copy
// of the built program and reads its exit code and output. m_dir and the two files it holds serve
// every row of every test.
class TestCommandLine : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void answersWithoutWindow_data();
    void answersWithoutWindow();

  private:
    QTemporaryDir m_dir;
    QString m_scheme, m_notScheme;
};

// The scheme is written with XmlAppStorage, so it reads back as a scheme. notes.ipa has the same
// extension but plain text, so a refusal has to rest on the content, not the name.
void TestCommandLine::initTestCase() {
    m_scheme = m_dir.filePath(QStringLiteral("board.ipa"));
    kamet::XmlAppStorage x(QStringLiteral("scheme"));
    x.writeString(QStringLiteral("scheme\\options\\name"), QStringLiteral("Приборы"));
    QVERIFY(x.saveFile(m_scheme));
    m_notScheme = m_dir.filePath(QStringLiteral("notes.ipa"));
    QFile f(m_notScheme);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("just some text, not a scheme\n");
}

// For error rows only the action and a part of the message matter; the other columns are left
// empty or false.
void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<QString>("error"); // a part of the message
    // Actions are stored as ints because the data column is an int.
    const int run = int(CommandLine::Action::Run), err = int(CommandLine::Action::Error);
    const int help = int(CommandLine::Action::Help), ver = int(CommandLine::Action::Version);
    // No arguments at all means Run with every field empty or false.
    QTest::newRow("nothing") << QStringList{} << run << ""
                             << "" << false << false << "";
    // Port names are upper-cased: "demo" becomes DEMO, as "usb" becomes USB below.
    QTest::newRow("dashboard") << QStringList{"--port", "demo", "--start", "--fullscreen"} << run
                               << "DEMO"
                               << "" << true << true << "";
    // The = form is accepted. A profile key is turned into its row text: AT gives "A/T ECU", ka24e
    // and default give their own row names.
    QTest::newRow("= form") << QStringList{"--port=COM3", "--profile=AT"} << run << "COM3"
                            << "A/T ECU" << false << false << "";
    QTest::newRow("ka24e") << QStringList{"--profile", "ka24e"} << run << ""
                           << "КА24Е" << false << false << "";
    QTest::newRow("default") << QStringList{"--profile", "default"} << run << ""
                             << "По умолчанию" << false << false << "";
    // Device paths must exist: /dev/null is kept as given, /dev/ttyKAMET9 is refused as not found,
    // and /tmp is refused as a folder.
    QTest::newRow("a device that exists")
        << QStringList{"--port", "/dev/null"} << run << "/dev/null"
        << "" << false << false << "";
    QTest::newRow("USB") << QStringList{"--port", "usb"} << run << "USB"
                         << "" << false << false << "";
    // Qt's own options are skipped along with their values: "abc" after -session is not taken as a
    // stray word, and --start is still read.
    QTest::newRow("Qt's own options pass")
        << QStringList{"-platform", "offscreen", "--start", "-session", "abc", "-reverse"} << run
        << ""
        << "" << true << false << "";
    // --help takes over even when the port given next to it does not exist, so the port is not
    // checked.
    QTest::newRow("help wins") << QStringList{"--port", "nowhere", "--help"} << help << ""
                               << "" << false << false << "";
    QTest::newRow("-h") << QStringList{"-h"} << help << ""
                        << "" << false << false << "";
    QTest::newRow("version") << QStringList{"--version"} << ver << ""
                             << "" << false << false << "";
    QTest::newRow("unknown key") << QStringList{"--colour", "red"} << err << ""
                                 << "" << false << false << "Неизвестный ключ: --colour";
    QTest::newRow("stray word") << QStringList{"DEMO"} << err << ""
                                << "" << false << false << "Лишний аргумент: DEMO";
    QTest::newRow("no port value") << QStringList{"--port"} << err << ""
                                   << "" << false << false << "Не указано значение ключа --port";
    QTest::newRow("empty port") << QStringList{"--port="} << err << ""
                                << "" << false << false << "Не указано имя порта";
    QTest::newRow("missing device") << QStringList{"--port", "/dev/ttyKAMET9"} << err << ""
                                    << "" << false << false << "Порт /dev/ttyKAMET9 не найден";
    QTest::newRow("folder as port") << QStringList{"--port", "/tmp"} << err << ""
                                    << "" << false << false << "папка";
    QTest::newRow("bad profile") << QStringList{"--profile", "diesel"} << err << ""
                                 << "" << false << false << "Неизвестный тип ЭБУ: diesel";
    // A key given twice is refused even when both values would be valid.
    QTest::newRow("twice") << QStringList{"--port", "DEMO", "--port", "USB"} << err << ""
                           << "" << false << false << "указан дважды";
    QTest::newRow("switch with value") << QStringList{"--start=yes"} << err << ""
                                       << "" << false << false << "не принимает значения";
    // Missing scheme and replay files are refused by name before anything is read; a folder given
    // for --replay is refused too.
    QTest::newRow("missing scheme") << QStringList{"--scheme", "/no/such/board.ipa"} << err << ""
                                    << "" << false << false << "Файл схемы не найден";
    QTest::newRow("missing log") << QStringList{"--replay", "/no/such/trip.csv"} << err << ""
                                 << "" << false << false << "Файл протокола не найден";
    QTest::newRow("folder as log") << QStringList{"--replay", "/tmp"} << err << ""
                                   << "" << false << false << "не файл протокола";
    QTest::newRow("no log value") << QStringList{"--replay"} << err << ""
                                  << "" << false << false << "Не указано значение ключа --replay";
}

// Error rows compare only the action and the message part, then return before the run fields and
// the file checks.
void TestCommandLine::parse() {
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(QString, port);
    QFETCH(QString, profile);
    QFETCH(bool, start);
    QFETCH(bool, fullscreen);
    QFETCH(QString, error);
    const CommandLine cl = kamet::ParseCommandLine(args);
    QCOMPARE(int(cl.action), action);
    if (action == int(CommandLine::Action::Error)) {
        QVERIFY2(cl.error.contains(error), qPrintable(cl.error));
        return;
    }
    // Help and Version rows still compare run fields, which stay at their empty defaults.
    QCOMPARE(cl.run.port, port);
    QCOMPARE(cl.run.profileRow, profile);
    QCOMPARE(cl.run.start, start);
    QCOMPARE(cl.run.fullscreen, fullscreen);

    // Scheme files: one that reads as a scheme is taken by its absolute path; text is refused.
    const CommandLine good = kamet::ParseCommandLine({QStringLiteral("--scheme"), m_scheme});
    QCOMPARE(int(good.action), int(CommandLine::Action::Run));
    QCOMPARE(good.run.scheme, QFileInfo(m_scheme).absoluteFilePath());
    const CommandLine bad = kamet::ParseCommandLine({QStringLiteral("--scheme"), m_notScheme});
    QCOMPARE(int(bad.action), int(CommandLine::Action::Error));
    QVERIFY(bad.error.contains(QStringLiteral("не читается как схема")));

    // A log to replay is taken by its absolute path (whether it reads as a log, the window says).
    const CommandLine replay = kamet::ParseCommandLine({QStringLiteral("--replay"), m_notScheme});
    QCOMPARE(int(replay.action), int(CommandLine::Action::Run));
    QCOMPARE(replay.run.replay, QFileInfo(m_notScheme).absoluteFilePath());
}

// Exit 0 with the answer on standard output for help and version; exit 64 for refusals, with the
// message on standard error after the "kamet200: " prefix.
void TestCommandLine::answersWithoutWindow_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--profile default|ka24e|at"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "kamet200 "
                             << "";
    QTest::newRow("bad profile") << QStringList{"--profile", "x"} << 64 << ""
                                 << "kamet200: Неизвестный тип ЭБУ: x";
    QTest::newRow("unknown key") << QStringList{"--full-screen"} << 64 << ""
                                 << "Неизвестный ключ: --full-screen";
    QTest::newRow("missing port") << QStringList{"--port", "/dev/ttyNONE7", "--start"} << 64 << ""
                                  << "не найден";
}

void TestCommandLine::answersWithoutWindow() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // A copy in a folder of its own, so --help names that folder as the program folder.
    QTemporaryDir dir;
    // The copy must sit alone in dir, because --help prints the program folder and dir.path() is
    // looked for in it.
    const QString exe = dir.filePath(QStringLiteral("kamet200"));
    QVERIFY(QFile::copy(QStringLiteral(KAMET200_PATH), exe));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display and no platform: a program that built a window here would fail to start.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // With both display variables removed, forcing xcb means any attempt to open a window cannot
    // connect to a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // HOME points into the temporary folder, so the child writes nothing into the real home.
    env.insert(QStringLiteral("HOME"), dir.path());
    p.setProcessEnvironment(env);
    p.start(exe, args);
    QVERIFY(p.waitForFinished(30000));
    // Requires a normal exit, so a crash fails here and is not mistaken for a wrong code.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == exitCode, qPrintable(stdErr));
    if (!out.isEmpty()) QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (!err.isEmpty()) QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    // Every refusal points the user to kamet200 --help.
    if (exitCode != 0) QVERIFY(stdErr.contains(QStringLiteral("kamet200 --help")));
    // first() needs at least one argument, so every row of the table must have one.
    if (args.first() == QLatin1String("--help")) {
        for (const char* key :
             {"--port", "--profile", "--scheme", "--start", "--fullscreen", "--help", "--version"})
            QVERIFY2(stdOut.contains(QLatin1String(key)), key);
        QVERIFY2(stdOut.contains(QStringLiteral("Рабочая папка программы")), qPrintable(stdOut));
        QVERIFY2(stdOut.contains(dir.path()), qPrintable(stdOut));
    }
    // Nothing was set up on the way: no settings folder beside the program.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("system/kamet.ini"))));
}

// GUI-less main: the parser needs no widgets, and the child process runs without a display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
