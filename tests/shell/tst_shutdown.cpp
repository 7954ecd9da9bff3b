// How the monitor ends and what it keeps: a termination signal closes kamet200 in order (settings
// written, exit code 0), settings that cannot be saved are announced at start, and a saved window
// geometry that fits no screen is not restored.

#include "link/engine_testaccess.h"
#include "protocol/session.h"
#include "shell/mainwindow.h"
#include "shell/mainwindow_parts.h"
#include "shell/statuslog.h"
#include "storage/inistorage.h"
#include "storage/memfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

class TestShutdown : public QObject {
    Q_OBJECT
  private slots:
    void terminationSignalSavesSettings_data();
    void terminationSignalSavesSettings();
    void unsavableSettingsAreAnnounced_data();
    void unsavableSettingsAreAnnounced();
    void geometryMustFitAScreen();
    void warningOutlastsTheConnect_data();
    void warningOutlastsTheConnect();
};

void TestShutdown::terminationSignalSavesSettings_data() {
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("portable");
    QTest::newRow("SIGTERM") << SIGTERM << true;
    QTest::newRow("SIGINT") << SIGINT << true;
    QTest::newRow("SIGHUP") << SIGHUP << true;
    QTest::newRow("SIGTERM, installed") << SIGTERM << false;
}

void TestShutdown::terminationSignalSavesSettings() {
    QFETCH(int, signo);
    QFETCH(bool, portable);
    // A portable copy of the program, with its own system folder: that folder becomes its
    // program folder. Alone in its folder, as in /usr/bin, it is an installed program: the
    // user's data folder is its program folder and nothing is written beside it.
    QTemporaryDir dir, home;
    const QString exe = dir.filePath(QStringLiteral("kamet200"));
    QVERIFY(QFile::copy(QStringLiteral(KAMET200_PATH), exe));
    const QString programDir =
        portable ? dir.path() : home.filePath(QStringLiteral(".local/share/kamet"));
    const QString systemDir = programDir + QStringLiteral("/system");
    if (portable) QVERIFY(QDir().mkdir(systemDir));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(exe, {});
    QVERIFY(p.waitForStarted());
    // The folders exist once the window is built; the handlers are in place before that.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(programDir + QStringLiteral("/users/scheme_at")).isDir(),
                             30000);
    QVERIFY(!QFile::exists(systemDir + QStringLiteral("/kamet.ini")));
    ::kill(pid_t(p.processId()), signo);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    kamet::IniStorage ini(systemDir + QStringLiteral("/kamet.ini"));
    QVERIFY(ini.fileExisted());
    QCOMPARE(ini.readString(QStringLiteral("COM\\Port")), QStringLiteral("DEMO"));
    QVERIFY(QFile::exists(systemDir + QStringLiteral("/dock.mem")));
    if (!portable)
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{QStringLiteral("kamet200")});
}

void TestShutdown::unsavableSettingsAreAnnounced_data() {
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<bool>("oversized");
    QTest::newRow("kamet.ini is a folder") << QStringLiteral("kamet.ini") << false;
    QTest::newRow("grid.mem is a folder") << QStringLiteral("grid.mem") << false;
    QTest::newRow("dock.mem is a folder") << QStringLiteral("dock.mem") << false;
    QTest::newRow("kamet.ini too large") << QString() << true;
    QTest::newRow("nothing wrong") << QString() << false;
}

void TestShutdown::unsavableSettingsAreAnnounced() {
    QFETCH(QString, blocked);
    QFETCH(bool, oversized);
    QTemporaryDir dir;
    const QString sys = dir.filePath(QStringLiteral("system/"));
    QVERIFY(QDir().mkpath(sys));
    if (!blocked.isEmpty()) QVERIFY(QDir().mkpath(sys + blocked));
    if (oversized) {
        QFile f(sys + QStringLiteral("kamet.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[COM]\r\nPort=DEMO\r\nAutoStart=False\r\n");
        f.write(QByteArray(kamet::IniStorage::MaxFileSize, ';'));
    }
    const qint64 sizeBefore = QFileInfo(sys + QStringLiteral("kamet.ini")).size();
    SetMessageHandler([](const MessageRequest&) {});
    {
        Tf_Kamet::Options o;
        o.programDir = dir.path() + QLatin1Char('/');
        Tf_Kamet w(o);
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(testSession(w.engine()).proto.StartupDone, 10000);
        auto* log = w.findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        QVERIFY(log);
        const QString text = log->toPlainText();
        const bool warned = text.contains(QStringLiteral("Настройки не будут сохранены"));
        QCOMPARE(warned, !blocked.isEmpty() || oversized);
        if (!blocked.isEmpty()) QVERIFY(text.contains(blocked));
        w.close();
    }
    SetMessageHandler({});
    // Whatever stood in the way is still there, unharmed.
    if (!blocked.isEmpty()) QVERIFY(QFileInfo(sys + blocked).isDir());
    if (oversized) QCOMPARE(QFileInfo(sys + QStringLiteral("kamet.ini")).size(), sizeBefore);
}

void TestShutdown::warningOutlastsTheConnect_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("what"); // fifo or folder
    QTest::newRow("dock.mem is a folder") << QStringLiteral("dock.mem") << QStringLiteral("folder");
    QTest::newRow("grid.mem is a FIFO") << QStringLiteral("grid.mem") << QStringLiteral("fifo");
    QTest::newRow("log.ini is a FIFO") << QStringLiteral("log.ini") << QStringLiteral("fifo");
    QTest::newRow("colors.ini is a FIFO") << QStringLiteral("colors.ini") << QStringLiteral("fifo");
    QTest::newRow("error_code.mem is a folder")
        << QStringLiteral("error_code.mem") << QStringLiteral("folder");
}

// With automatic connect on, the connect sequence clears the status log; the warning about a
// settings file that cannot be read or saved must still be there when the ECU is ready. A FIFO
// in a settings file's place must not keep the window from coming up, and stays a FIFO.
void TestShutdown::warningOutlastsTheConnect() {
    QFETCH(QString, file);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString sys = dir.filePath(QStringLiteral("system/"));
    QVERIFY(QDir().mkpath(sys));
    {
        QFile f(sys + QStringLiteral("kamet.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[COM]\r\nPort=DEMO\r\nAutoStart=True\r\n");
    }
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(sys + file).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(sys + file));
    SetMessageHandler([](const MessageRequest&) {});
    {
        Tf_Kamet::Options o;
        o.programDir = dir.path() + QLatin1Char('/');
        Tf_Kamet w(o);
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(testSession(w.engine()).ecu.State == sst_Ready, 30000);
        auto* log = w.findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        QVERIFY(log);
        const QString text = log->toPlainText();
        QVERIFY2(text.contains(file), qPrintable(text));
        if (file == QLatin1String("dock.mem")) {
            QDir().mkpath(QStringLiteral(KAMET_SHOTS_DIR));
            w.grab().save(QStringLiteral(KAMET_SHOTS_DIR "/settings_warning_after_connect.png"));
        }
        w.close();
    }
    SetMessageHandler({});
    if (what == QLatin1String("fifo")) {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(sys + file).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    } else {
        QVERIFY(QFileInfo(sys + file).isDir());
    }
}

void TestShutdown::geometryMustFitAScreen() {
    auto geometryOf = [](const QRect& r) {
        QWidget w;
        w.setGeometry(r);
        return w.saveGeometry();
    };
    QVERIFY(geometryFitsScreens(geometryOf(QRect(20, 30, 640, 400))));
    QVERIFY(!geometryFitsScreens(geometryOf(QRect(0, 0, 32767, 32767))));
    QVERIFY(!geometryFitsScreens(QByteArray("garbage")));
    QVERIFY(!geometryFitsScreens(QByteArray()));

    // Through the window: a dock.mem holding a huge geometry leaves the window its own size.
    QTemporaryDir dir;
    const QString sys = dir.filePath(QStringLiteral("system/"));
    QVERIFY(QDir().mkpath(sys));
    kamet::DockLayout layout;
    layout.geometry = geometryOf(QRect(0, 0, 32767, 32767));
    QVERIFY(layout.save(sys + QStringLiteral("dock.mem")));
    SetMessageHandler([](const MessageRequest&) {});
    {
        Tf_Kamet::Options o;
        o.programDir = dir.path() + QLatin1Char('/');
        Tf_Kamet w(o);
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(testSession(w.engine()).proto.StartupDone, 10000);
        QVERIFY(w.width() < 10000);
        QVERIFY(w.height() < 10000);
        w.close();
    }
    SetMessageHandler({});
}

QTEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
